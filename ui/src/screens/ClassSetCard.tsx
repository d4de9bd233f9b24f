import { Card } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import { failedDevices, summaryLine, type ClassSetRun } from '../lib/classSet';
import { CalculatorRows, SharedStep, type RowWords } from './CalculatorRows';

/**
 * A run on several calculators: while a round runs, the shared step until the calculators' own
 * begin, over a row per calculator; then, over the rows (which may be many and scroll), the summary
 * line ("28 installed, 2 failed"), "Retry failed" for the ones that failed, and the way out. A round
 * that failed before sending shows why, once.
 */
export function ClassSetCard({
  title,
  run,
  verb,
  words,
  retryDisabled = false,
  onRetryFailed,
  closeLabel,
  onClose,
}: {
  title: string;
  run: ClassSetRun;
  /** What the summary says the calculators that are done did: "installed". */
  verb: string;
  words: RowWords;
  retryDisabled?: boolean;
  onRetryFailed: () => void;
  closeLabel: string;
  onClose: () => void;
}) {
  const sending = run.rows.some((row) => row.status === 'sending');
  const failed = failedDevices(run).length;
  return (
    <Card title={title} className="set-card">
      {run.running && !sending && <SharedStep progress={run.shared} />}
      {run.failure && <ErrorPanel error={run.failure} />}
      {!run.running && (
        <div className="set-outcome">
          <p className="set-summary" role="status">
            {summaryLine(run.rows, verb)}
          </p>
          <div className="button-row">
            {failed > 0 && (
              <button type="button" className="btn btn-primary" disabled={retryDisabled} onClick={onRetryFailed}>
                Retry failed
              </button>
            )}
            <button type="button" className="btn btn-secondary" onClick={onClose}>
              {closeLabel}
            </button>
          </div>
        </div>
      )}
      <CalculatorRows rows={run.rows} words={words} />
      {run.running && <p className="transfer-warning">Do not disconnect the calculators during the transfer.</p>}
    </Card>
  );
}
