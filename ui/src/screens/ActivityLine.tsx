import { useEffect, useState } from 'react';
import { onTransferProgress } from '../api';
import { Spinner } from '../components/common';
import { ProgressBar } from '../components/ProgressBar';
import { percentOf } from '../lib/progress';

/** How far the variable being received has come, from the back end's `transfer-progress` events. */
function ReceivingBar() {
  const [progress, setProgress] = useState(0);
  useEffect(
    () =>
      onTransferProgress((payload) => {
        if (payload?.stage === 'receiving') setProgress(Number(payload.progress) || 0);
      }),
    [],
  );
  return <ProgressBar label="Receiving" percent={percentOf(progress)} />;
}

/** The line that says what the calculator does now; while a variable is received, with its bar. */
export function ActivityLine({ text, receiving }: { text: string; receiving: boolean }) {
  return (
    <div className="activity">
      <div className="activity-text">
        <Spinner tone="brand-light" />
        <span>{text}</span>
      </div>
      {/* Each variable's bar starts from nothing. */}
      {receiving && <ReceivingBar key={text} />}
    </div>
  );
}
