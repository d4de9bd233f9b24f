import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { LogoBadge, Spinner } from '../components/common';
import { CheckIcon, WarningCircleIcon } from '../components/icons';
import { OneClickSetup, useDriverSetup } from '../components/OneClickSetup';
import { useCalculatorPresence, type Presence } from '../hooks/useCalculatorPresence';
import { driverKind } from '../lib/driver';
import { useDriverTexts } from '../lib/driverPlatform';

export const ONBOARDING_POLL_MS = 2000;

type Step = 'welcome' | 'connect' | 'done';

// Each step's heading names the dialog; one step is shown at a time.
const TITLE_ID = 'onboarding-title';

/** A row is done, pending (a spinner: we wait for something), or needs the user (the setup below it). */
type RowState = 'done' | 'pending' | 'attention';

function ChecklistRow({ state, label, detail }: { state: RowState; label: string; detail: string }) {
  const done = state === 'done';
  return (
    <div className={`checklist-row ${state}`} data-done={done} data-state={state}>
      {done && (
        <span className="check-circle check-circle-20">
          <CheckIcon size={12} />
        </span>
      )}
      {state === 'pending' && <Spinner tone="grey" />}
      {state === 'attention' && (
        <span className="attention-icon">
          <WarningCircleIcon size={20} />
        </span>
      )}
      <div>
        <p className="checklist-label">{label}</p>
        <p className="checklist-detail">{detail}</p>
      </div>
    </div>
  );
}

function Welcome({ onSkip, onStart }: { onSkip: () => void; onStart: () => void }) {
  const { welcomePoint } = useDriverTexts();
  const points = ['Connect your TI-84 Plus CE via USB', welcomePoint, 'Transfer apps with one click'];
  return (
    <div className="onboarding-step centred">
      <LogoBadge size={64} />
      <h2 id={TITLE_ID}>Welcome to Corvane</h2>
      <p className="onboarding-text">
        Your companion for putting a full computer algebra system on the TI-84 Plus CE. Let's get your calculator set
        up — it only takes a minute.
      </p>
      <ol className="onboarding-points">
        {points.map((text, index) => (
          <li key={text}>
            <span className="number-badge">{index + 1}</span>
            <span>{text}</span>
          </li>
        ))}
      </ol>
      <div className="button-row equal">
        <button type="button" className="btn btn-secondary" onClick={onSkip}>
          Skip for Now
        </button>
        <button type="button" className="btn btn-primary" onClick={onStart}>
          Get Started
        </button>
      </div>
    </div>
  );
}

/** `presence` is the guide's watch, which runs while this step is shown. */
function Connect({ presence, onBack, onNext }: { presence: Presence; onBack: () => void; onNext: () => void }) {
  const texts = useDriverTexts();
  const { found: connected, check } = presence;
  const driverState = presence.driver ? driverKind(presence.driver.state) : undefined;
  const model = presence.calculator?.model || 'TI-84 Plus CE';

  // A setup run from this step is checked at once, and the step goes on by itself once the
  // calculator opens: nothing is left for the user to do here.
  const [setUpHere, setSetUpHere] = useState(false);
  const setup = useDriverSetup(
    driverState,
    useCallback(() => {
      setSetUpHere(true);
      check();
    }, [check]),
  );
  const driverReady = driverState === 'Ready' || driverState === 'NotRequired';
  // On the bus, but not to be opened until the one-time setup has run: offered right here.
  const needsSetup = driverState === 'WrongDriver';

  useEffect(() => {
    if (setUpHere && connected && driverReady) onNext();
  }, [setUpHere, connected, driverReady, onNext]);

  let calculatorRow: ReactNode;
  if (needsSetup) {
    calculatorRow = <ChecklistRow state="attention" label={texts.calculatorFound} detail={model} />;
  } else if (connected) {
    calculatorRow = <ChecklistRow state="done" label="Calculator detected" detail={model} />;
  } else {
    calculatorRow = (
      <ChecklistRow
        state="pending"
        label="Waiting for calculator..."
        detail="Use the charging cable that came with your calculator."
      />
    );
  }
  return (
    <div className="onboarding-step">
      <h2 id={TITLE_ID}>Connect Your Calculator</h2>
      <p className="onboarding-text">Plug your TI-84 Plus CE into this computer with a USB cable and turn it on.</p>
      <div className="checklist">
        {calculatorRow}
        {needsSetup || setup.step === 'installing' ? (
          <OneClickSetup texts={texts} setup={setup} />
        ) : (
          <ChecklistRow
            state={driverReady ? 'done' : 'pending'}
            label={driverReady ? texts.rowReady : texts.rowChecking}
            detail={driverReady ? 'Ready for transfers' : 'Checked automatically once the calculator is connected.'}
          />
        )}
      </div>
      <div className="button-row">
        <button type="button" className="btn btn-secondary" onClick={onBack}>
          Back
        </button>
        <button type="button" className="btn btn-primary grow" onClick={onNext}>
          {connected ? 'Continue' : "I'll Connect It Later"}
        </button>
      </div>
    </div>
  );
}

function Done({ onFinish }: { onFinish: () => void }) {
  return (
    <div className="onboarding-step centred">
      <span className="check-circle check-circle-56">
        <CheckIcon size={28} />
      </span>
      <h2 id={TITLE_ID}>You're All Set</h2>
      <p className="onboarding-text">
        Check your calculator's status on the Dashboard, and send apps to your TI-84 Plus CE from Transfer.
      </p>
      <button type="button" className="btn btn-primary full-width" onClick={onFinish}>
        Open Dashboard
      </button>
    </div>
  );
}

/** The first-run guide over the main layout. It starts at "welcome" every time it is mounted. */
export function OnboardingOverlay({ onFinish }: { onFinish: () => void }) {
  const [step, setStep] = useState<Step>('welcome');
  // The connect step asks for both at once, and takes both answers or neither: a half-answered look
  // leaves the rows as they were. Answers still on their way when the step is left are dropped.
  const presence = useCalculatorPresence(ONBOARDING_POLL_MS, { enabled: step === 'connect', look: 'both' });
  const dialog = useRef<HTMLDivElement>(null);

  // The guide takes the focus when it opens, and gives it back to where it was when it closes.
  useEffect(() => {
    const previous = document.activeElement;
    return () => {
      if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
    };
  }, []);
  // A new step replaces the button that had the focus: the dialog itself takes it.
  useEffect(() => {
    dialog.current?.focus();
  }, [step]);

  let body: ReactNode;
  switch (step) {
    case 'welcome':
      body = <Welcome onSkip={onFinish} onStart={() => setStep('connect')} />;
      break;
    case 'connect':
      body = <Connect presence={presence} onBack={() => setStep('welcome')} onNext={() => setStep('done')} />;
      break;
    case 'done':
      body = <Done onFinish={onFinish} />;
      break;
  }
  return (
    <div
      className="onboarding-overlay fade-in"
      data-testid="onboarding-overlay"
      role="dialog"
      aria-modal="true"
      aria-labelledby={TITLE_ID}
    >
      <div className="onboarding-card slide-up" ref={dialog} tabIndex={-1}>
        {body}
      </div>
    </div>
  );
}
