import { useEffect, useState } from 'react';
import { fixDriver, type DriverStatus } from '../api';
import { Spinner, StatusDot } from '../components/common';
import { CheckIcon, ChipIcon, WarningCircleIcon } from '../components/icons';
import { useAlive } from '../hooks/useAlive';
import { driverKind } from '../lib/driver';
import { driverTexts, type DriverTexts } from '../lib/driverTexts';
import { errorText } from '../lib/errors';
import { Placeholder } from './CalculatorPanel';

/** The one-click driver setup, step by step. */
export type SetupStep = 'check' | 'confirm' | 'installing' | 'done' | 'error';

function OneClickSetup({
  texts,
  step,
  failure,
  onStep,
  onInstall,
}: {
  texts: DriverTexts;
  step: SetupStep;
  failure: string;
  onStep: (step: SetupStep) => void;
  onInstall: () => void;
}) {
  switch (step) {
    case 'check':
      return (
        <div className="setup-box" data-step="check">
          <p className="setup-title">One-Click Driver Setup</p>
          <ol className="setup-points">
            {texts.setupPoints.map((point) => (
              <li key={point}>{point}</li>
            ))}
          </ol>
          <button type="button" className="btn btn-primary full-width" onClick={() => onStep('confirm')}>
            Fix Driver
          </button>
        </div>
      );
    case 'confirm':
      return (
        <div className="setup-box setup-box-amber" data-step="confirm">
          <p className="setup-confirm-text">{texts.confirm}</p>
          <div className="button-row">
            <button type="button" className="btn btn-primary grow" onClick={onInstall}>
              Install Driver
            </button>
            <button type="button" className="btn btn-secondary" onClick={() => onStep('check')}>
              Cancel
            </button>
          </div>
        </div>
      );
    case 'installing':
      return (
        <div className="setup-installing" data-step="installing">
          <Spinner size={20} />
          <p>{texts.installing}</p>
        </div>
      );
    case 'done':
      return (
        <div className="setup-box setup-box-emerald" data-step="done">
          <CheckIcon size={16} />
          <p>Driver installed successfully!</p>
        </div>
      );
    case 'error':
      return (
        <div className="setup-box setup-box-red" data-step="error">
          <p className="setup-error-title">Driver installation failed.</p>
          <p className="setup-error-text selectable">{failure}</p>
          <button type="button" className="btn btn-secondary" onClick={() => onStep('check')}>
            Try Again
          </button>
        </div>
      );
  }
}

const SETTLED_VIEWS = {
  Ready: { title: 'Driver Ready', dot: 'green', box: 'icon-box-emerald' },
  NotRequired: { title: 'No Driver Needed', dot: 'yellow', box: 'icon-box-neutral' },
  NoDevice: { title: 'No Device', dot: 'yellow', box: 'icon-box-neutral' },
} as const;

/**
 * The driver card's contents. `onFixed` runs after a successful one-click setup. The setup's step
 * lives as long as the panel (through refreshes) and is only shown while the driver is the wrong
 * one; once a different state arrives, a finished or abandoned setup starts over at "check".
 */
export function DriverPanel({
  status,
  loading,
  onFixed,
}: {
  status: DriverStatus | null;
  loading: boolean;
  onFixed: () => void;
}) {
  const kind = status ? driverKind(status.state) : null;
  const [step, setStep] = useState<SetupStep>('check');
  const [failure, setFailure] = useState('');
  const alive = useAlive();

  useEffect(() => {
    if (kind !== null && kind !== 'WrongDriver') setStep((current) => (current === 'installing' ? current : 'check'));
  }, [kind]);

  const install = () => {
    setStep('installing');
    setFailure('');
    fixDriver().then(
      () => {
        if (!alive.current) return;
        setStep('done');
        onFixed();
      },
      (error: unknown) => {
        if (!alive.current) return;
        setFailure(errorText(error));
        setStep('error');
      },
    );
  };

  if (loading) {
    return (
      <div data-testid="driver-panel" data-state="loading">
        <Placeholder bars={[112, 80]} />
      </div>
    );
  }
  if (!status || kind === null) {
    // Only after a first refresh that failed; the next poll normally brings a status.
    return (
      <div className="panel-row" data-testid="driver-panel" data-state="unknown">
        <div className="icon-box icon-box-neutral">
          <ChipIcon size={20} />
        </div>
        <div className="panel-text">
          <p className="panel-title">
            <StatusDot colour="yellow" />
            <span>Driver Status Unknown</span>
          </p>
          <p className="panel-detail">The driver could not be checked yet. Corvane tries again every few seconds.</p>
        </div>
      </div>
    );
  }
  if (kind === 'Error') {
    return (
      <div className="driver-error" data-testid="driver-panel" data-state="error">
        <p className="driver-error-title">Driver detection failed</p>
        <p className="driver-error-detail">{status.detail}</p>
      </div>
    );
  }
  if (kind === 'WrongDriver') {
    return (
      <div data-testid="driver-panel" data-state="WrongDriver">
        <div className="panel-row">
          <div className="icon-box icon-box-amber">
            <WarningCircleIcon size={20} />
          </div>
          <div className="panel-text">
            <p className="panel-title amber">
              <StatusDot colour="yellow" />
              <span>Wrong Driver Installed</span>
            </p>
            <p className="panel-detail">
              Your calculator was detected but needs a one-time driver setup to enable file transfers.
            </p>
          </div>
        </div>
        <OneClickSetup
          texts={driverTexts(status.platform)}
          step={step}
          failure={failure}
          onStep={setStep}
          onInstall={install}
        />
      </div>
    );
  }
  const view = SETTLED_VIEWS[kind];
  return (
    <div className="panel-row" data-testid="driver-panel" data-state={kind}>
      <div className={`icon-box ${view.box}`}>
        <ChipIcon size={20} />
      </div>
      <div className="panel-text">
        <p className="panel-title">
          <StatusDot colour={view.dot} />
          <span>{view.title}</span>
        </p>
        <p className="panel-detail">{status.detail}</p>
      </div>
    </div>
  );
}
