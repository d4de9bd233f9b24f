import { useState } from 'react';
import { transferApp } from '../api';
import { Card, ScreenHeader } from '../components/common';
import { CheckIcon, CrossIcon, WarningTriangleIcon } from '../components/icons';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import { knownDriverPlatform, useDriverTexts } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { ProgressView } from './ProgressView';
import { SendFilesCard } from './SendFiles';

export const TRANSFER_POLL_MS = 3000;

/** What can be installed from here; `id` is what `transfer_app` receives. */
export const TRANSFER_APPS = [
  { id: 'quillbox', name: 'QuillBox', description: 'Lightweight CAS engine' },
  { id: 'lumenpad', name: 'Lumenpad+', description: 'Full-featured CAS with calculus' },
] as const;

export type TransferPhase = 'idle' | 'transferring' | 'success' | 'error';

export function startLabel(connected: boolean, appName: string | undefined): string {
  if (!connected) return 'Connect Calculator First';
  if (appName === undefined) return 'Select an App';
  return `Transfer ${appName}`;
}

export function Transfer() {
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [phase, setPhase] = useState<TransferPhase>('idle');
  const [error, setError] = useState<FriendlyError | null>(null);
  // The file card is sending: the app flow waits, and so does the watch (it would open the calculator).
  const [filesBusy, setFilesBusy] = useState(false);
  const alive = useAlive();
  const texts = useDriverTexts();

  // Every phase but "transferring" watches the calculator, unless files are being sent; a new phase
  // starts its own watch and drops the answers of the old one.
  const { found: connected } = useCalculatorPresence(TRANSFER_POLL_MS, {
    enabled: phase !== 'transferring' && !filesBusy,
    restartOn: phase,
  });
  const chosen = TRANSFER_APPS.find((app) => app.id === chosenId);

  const start = () => {
    if (!chosen || filesBusy) return;
    setPhase('transferring');
    setError(null);
    transferApp(chosen.id).then(
      () => {
        if (alive.current) setPhase('success');
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setPhase('error');
        setError(classifyError(failure, knownDriverPlatform()));
      },
    );
  };

  const reset = () => {
    setPhase('idle');
    setError(null);
    setChosenId(null);
  };

  return (
    <div className="screen">
      <ScreenHeader title="Transfer" subtitle="Send apps to your TI-84 CE via USB" />
      {!connected && (
        <div className="notice notice-amber">
          <WarningTriangleIcon size={18} />
          <div>
            <p className="notice-title">Calculator Not Connected</p>
            <p className="notice-text">{`Connect your TI-84 CE via USB to begin a transfer. ${texts.transferReminder}`}</p>
          </div>
        </div>
      )}

      {phase === 'idle' && (
        <Card title="Select App to Transfer">
          <div className="app-options" role="radiogroup" aria-label="App">
            {TRANSFER_APPS.map((app) => {
              const selected = app.id === chosenId;
              return (
                <label key={app.id} className={`app-option${selected ? ' selected' : ''}`}>
                  <input
                    type="radio"
                    name="app"
                    value={app.id}
                    className="visually-hidden"
                    checked={selected}
                    onChange={() => setChosenId(app.id)}
                  />
                  <span className="radio-mark" aria-hidden="true">
                    {selected && <span className="radio-dot" />}
                  </span>
                  <span className="app-option-text">
                    <span className="app-option-name">{app.name}</span>
                    <span className="app-option-description">{app.description}</span>
                  </span>
                </label>
              );
            })}
          </div>
          <button
            type="button"
            className="btn btn-primary full-width"
            disabled={!chosen || !connected || filesBusy}
            onClick={start}
          >
            {startLabel(connected, chosen?.name)}
          </button>
        </Card>
      )}

      {phase === 'transferring' && (
        <Card title="Transferring">
          <ProgressView />
          <p className="transfer-warning">Do not disconnect your calculator during the transfer.</p>
        </Card>
      )}

      {phase === 'success' && (
        <section className="outcome outcome-success">
          <span className="outcome-icon">
            <CheckIcon size={24} />
          </span>
          <p className="outcome-title">Transfer Complete!</p>
          <p className="outcome-text">The app has been successfully installed on your TI-84 CE.</p>
          <button type="button" className="btn btn-secondary" onClick={reset}>
            Transfer Another App
          </button>
        </section>
      )}

      {phase === 'error' && error && (
        <section className="outcome outcome-error" role="alert">
          <span className="outcome-icon">
            <CrossIcon size={24} />
          </span>
          <p className="outcome-title">{error.title}</p>
          <p className="outcome-text outcome-hint">{error.hint}</p>
          {error.raw !== '' && <pre className="outcome-raw selectable">{error.raw}</pre>}
          <div className="button-row">
            <button type="button" className="btn btn-primary" disabled={filesBusy} onClick={start}>
              Retry
            </button>
            <button type="button" className="btn btn-secondary" onClick={reset}>
              Cancel
            </button>
          </div>
        </section>
      )}

      <SendFilesCard locked={phase === 'transferring'} onBusyChange={setFilesBusy} />
    </div>
  );
}
