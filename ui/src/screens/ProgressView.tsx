import { useEffect, useState } from 'react';
import { onTransferProgress, type TransferProgress } from '../api';
import { Spinner } from '../components/common';
import { CheckIcon } from '../components/icons';
import { ProgressBar } from '../components/ProgressBar';
import { litSegments, percentOf, stageGradient } from '../lib/progress';

const INITIAL: TransferProgress = { stage: 'preparing', progress: 0, message: 'Initializing...' };

/**
 * The live state of an installation, drawn from the back end's `transfer-progress` events. Every
 * event replaces the whole state: the latest one wins, even when its progress is lower.
 */
export function ProgressView() {
  const [state, setState] = useState<TransferProgress>(INITIAL);

  useEffect(
    () =>
      onTransferProgress((payload) =>
        setState({
          stage: String(payload?.stage ?? ''),
          progress: Number(payload?.progress),
          message: String(payload?.message ?? ''),
        }),
      ),
    [],
  );

  const percent = percentOf(state.progress);
  const complete = state.stage === 'complete';
  return (
    <div className="progress-view" data-stage={state.stage}>
      <ProgressBar label="Transfer progress" percent={percent} fill={stageGradient(state.stage)}>
        {state.stage === 'transferring' && (
          <div className="progress-glow" data-testid="progress-glow" style={{ left: `calc(${percent}% - 12px)` }} />
        )}
      </ProgressBar>
      <div className="progress-status">
        <div className="progress-message">
          {complete ? <CheckIcon size={16} className="progress-check" /> : <Spinner tone="brand-light" />}
          <span aria-live="polite" aria-atomic="true">
            {state.message}
          </span>
        </div>
        <span className="progress-percent" data-testid="progress-percent" aria-hidden="true">
          {percent}%
        </span>
      </div>
      <div className="progress-steps">
        {litSegments(state.stage).map((lit, index) => (
          <div
            key={index}
            className={`progress-segment${lit ? ' lit' : ''}`}
            data-testid="progress-segment"
            data-lit={lit ? 'true' : 'false'}
          />
        ))}
      </div>
    </div>
  );
}
