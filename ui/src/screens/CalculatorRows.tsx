import type { TransferProgress } from '../api';
import { Spinner } from '../components/common';
import { CheckIcon, CrossIcon } from '../components/icons';
import { ProgressBar } from '../components/ProgressBar';
import { calculatorTitle, portText, type CalculatorRow } from '../lib/classSet';
import { percentOf, stageGradient } from '../lib/progress';

const FAILED_FILL = 'linear-gradient(to right, var(--red-500), var(--red-400))';

/** What a row says of a calculator that is done, and of one that failed without a reason of its own. */
export interface RowWords {
  done: string;
  notDone: string;
}

function rowView(row: CalculatorRow, words: RowWords) {
  const percent = row.status === 'done' ? 100 : row.progress ? percentOf(row.progress.progress) : 0;
  switch (row.status) {
    case 'waiting':
      return { percent, fill: stageGradient('preparing'), text: 'Waiting' };
    case 'sending':
      return { percent, fill: stageGradient(row.progress?.stage ?? ''), text: row.progress?.message || 'Sending...' };
    case 'done':
      return { percent, fill: stageGradient('complete'), text: words.done };
    case 'failed':
      return { percent, fill: FAILED_FILL, text: row.error ? `Failed: ${row.error.title}` : words.notDone };
  }
}

/**
 * A row per calculator of a run: its identity and port, its own progress bar, its latest step, and
 * how it went (a failure with its hint and its own text). The list scrolls inside its card.
 */
export function CalculatorRows({ rows, words }: { rows: readonly CalculatorRow[]; words: RowWords }) {
  return (
    <ul className="set-rows" aria-label="Calculators">
      {rows.map((row) => {
        const title = calculatorTitle(row.calculator);
        const view = rowView(row, words);
        return (
          <li
            key={row.device}
            className={`set-row set-row-${row.status}`}
            data-testid="set-row"
            data-device={row.device}
            data-status={row.status}
          >
            <div className="set-row-name">
              <span className="set-row-title">{title}</span>
              <span className="set-row-port">{portText(row.device)}</span>
            </div>
            <div className="set-row-progress">
              <ProgressBar label={`Progress of ${title}`} percent={view.percent} fill={view.fill} />
              <p className="set-row-status">
                {row.status === 'sending' && <Spinner tone="brand-light" />}
                {row.status === 'done' && <CheckIcon size={14} />}
                {row.status === 'failed' && <CrossIcon size={14} />}
                <span>{view.text}</span>
              </p>
            </div>
            <span className="set-row-percent" aria-hidden="true">{`${view.percent}%`}</span>
            {row.status === 'failed' && row.error && (
              <div className="set-row-error">
                <span className="set-row-hint">{row.error.hint}</span>
                {row.error.raw !== '' && <span className="set-row-raw selectable">{row.error.raw}</span>}
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

/** The steps that come before any calculator's own (downloading, verifying), as one line with its bar. */
export function SharedStep({ progress }: { progress: TransferProgress | null }) {
  const percent = progress ? percentOf(progress.progress) : 0;
  return (
    <div className="set-shared" data-testid="set-shared">
      <ProgressBar label="Shared progress" percent={percent} fill={stageGradient(progress?.stage ?? 'preparing')} />
      <p className="set-shared-message">
        <Spinner tone="brand-light" />
        <span aria-live="polite">{progress?.message || 'Initializing...'}</span>
        <span className="set-shared-percent">{`${percent}%`}</span>
      </p>
    </div>
  );
}
