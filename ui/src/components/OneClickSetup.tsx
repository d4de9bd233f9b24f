// The one-click USB setup (`fix_driver`) step by step, as the Dashboard's driver card and the setup
// guide's connect step both offer it: the same list, confirmation, progress and outcome.
import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { fixDriver } from '../api';
import { useAlive } from '../hooks/useAlive';
import type { DriverKind } from '../lib/driver';
import type { DriverTexts } from '../lib/driverTexts';
import { errorText } from '../lib/errors';
import { Spinner } from './common';
import { CheckIcon } from './icons';

export type SetupStep = 'check' | 'confirm' | 'installing' | 'done' | 'error';

export interface DriverSetup {
  step: SetupStep;
  /** The failed setup's error text (step "error"). */
  failure: string;
  setStep: Dispatch<SetStateAction<SetupStep>>;
  /** Runs `fix_driver`; `onFixed` runs after it succeeded, while the owner is still shown. */
  install: () => void;
}

/**
 * The setup's state, held by whoever shows it so that it outlives the box (through refreshes). It is
 * only shown while the driver state (`kind`, null before the first status) is "WrongDriver": once a
 * different state arrives, a finished or abandoned setup starts over at "check".
 */
export function useDriverSetup(kind: DriverKind | null | undefined, onFixed: () => void): DriverSetup {
  const [step, setStep] = useState<SetupStep>('check');
  const [failure, setFailure] = useState('');
  const alive = useAlive();

  useEffect(() => {
    if (kind != null && kind !== 'WrongDriver') setStep((current) => (current === 'installing' ? current : 'check'));
  }, [kind]);

  const install = useCallback(() => {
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
  }, [alive, onFixed]);

  return { step, failure, setStep, install };
}

export function OneClickSetup({ texts, setup }: { texts: DriverTexts; setup: DriverSetup }) {
  const { step, failure, setStep, install } = setup;
  switch (step) {
    case 'check':
      return (
        <div className="setup-box" data-step="check">
          <p className="setup-title">{texts.setupTitle}</p>
          <ol className="setup-points">
            {texts.setupPoints.map((point) => (
              <li key={point}>{point}</li>
            ))}
          </ol>
          <button type="button" className="btn btn-primary full-width" onClick={() => setStep('confirm')}>
            {texts.setupButton}
          </button>
        </div>
      );
    case 'confirm':
      return (
        <div className="setup-box setup-box-amber" data-step="confirm">
          <p className="setup-confirm-text">{texts.confirm}</p>
          <div className="button-row">
            <button type="button" className="btn btn-primary grow" onClick={install}>
              {texts.confirmButton}
            </button>
            <button type="button" className="btn btn-secondary" onClick={() => setStep('check')}>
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
          <p>{texts.setupDone}</p>
        </div>
      );
    case 'error':
      return (
        <div className="setup-box setup-box-red" data-step="error">
          <p className="setup-error-title">{texts.setupFailed}</p>
          <p className="setup-error-text selectable">{failure}</p>
          <button type="button" className="btn btn-secondary" onClick={() => setStep('check')}>
            Try Again
          </button>
        </div>
      );
  }
}
