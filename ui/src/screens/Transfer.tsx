import { useState } from 'react';
import { transferApp, transferAppToMany } from '../api';
import { Card, ScreenHeader } from '../components/common';
import { CheckIcon, CrossIcon, WarningTriangleIcon } from '../components/icons';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import { useClassSet } from '../hooks/useClassSet';
import { pickCalculator } from '../lib/classSet';
import { knownDriverPlatform, useDriverTexts } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { CalculatorChoice } from './CalculatorChoice';
import { ClassSetCard } from './ClassSetCard';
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
  const [chosenDevice, setChosenDevice] = useState<string | null>(null);
  // The app of the run on several calculators, which its retries install again.
  const [runApp, setRunApp] = useState<(typeof TRANSFER_APPS)[number] | null>(null);
  // The file card is sending: the app flow waits, and so does the watch (it would open the calculator).
  const [filesBusy, setFilesBusy] = useState(false);
  const classSet = useClassSet();
  const setRunning = classSet.run?.running === true;
  const alive = useAlive();
  const texts = useDriverTexts();

  // Every phase but "transferring" watches the calculators, unless something is being sent; a new
  // phase starts its own watch and drops the answers of the old one.
  const presence = useCalculatorPresence(TRANSFER_POLL_MS, {
    source: 'list',
    enabled: phase !== 'transferring' && !filesBusy && !setRunning,
    restartOn: phase,
  });
  const connected = presence.found;
  // With one calculator everything goes to the first, as the commands do unasked.
  const calculators = presence.calculators ?? [];
  const several = calculators.length > 1;
  const target = several ? pickCalculator(calculators, chosenDevice) : undefined;
  const chosen = TRANSFER_APPS.find((app) => app.id === chosenId);

  const start = () => {
    if (!chosen || filesBusy) return;
    setPhase('transferring');
    setError(null);
    transferApp(chosen.id, target?.device).then(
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

  const installOnAll = () => {
    if (!chosen || filesBusy) return;
    setRunApp(chosen);
    void classSet.start(calculators, (devices) => transferAppToMany(chosen.id, devices));
  };

  const retryFailed = () => {
    if (!runApp || filesBusy) return;
    void classSet.retryFailed((devices) => transferAppToMany(runApp.id, devices));
  };

  const closeRun = () => {
    classSet.clear();
    reset();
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

      {several && target && (
        <CalculatorChoice
          calculators={calculators}
          device={target.device}
          label="Transfers go to"
          disabled={phase === 'transferring' || setRunning || filesBusy}
          onChoose={setChosenDevice}
        />
      )}

      {classSet.run && runApp && (
        <ClassSetCard
          title={
            classSet.run.running
              ? `Installing ${runApp.name} on ${classSet.run.rows.length} calculators`
              : `${runApp.name} on ${classSet.run.rows.length} calculators`
          }
          run={classSet.run}
          verb="installed"
          words={{ done: 'Installed', notDone: 'Not installed' }}
          retryDisabled={filesBusy}
          onRetryFailed={retryFailed}
          closeLabel="Transfer Another App"
          onClose={closeRun}
        />
      )}

      {phase === 'idle' && !classSet.run && (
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
          {several && (
            <button
              type="button"
              className="btn btn-secondary full-width install-all"
              disabled={!chosen || !connected || filesBusy}
              onClick={installOnAll}
            >
              {`Install on all ${calculators.length} calculators`}
            </button>
          )}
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

      <SendFilesCard
        locked={phase === 'transferring' || setRunning}
        device={target?.device}
        calculators={several ? calculators : null}
        onBusyChange={setFilesBusy}
      />
    </div>
  );
}
