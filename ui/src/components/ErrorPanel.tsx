import { useState } from 'react';
import type { FriendlyError } from '../lib/errors';
import { WarningCircleIcon } from './icons';

/** A classified error with its hint, the raw text behind "Show details", and an optional retry. */
export function ErrorPanel({
  error,
  onRetry,
  retrying = false,
}: {
  error: FriendlyError;
  onRetry?: () => void;
  retrying?: boolean;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className="error-panel" data-testid="error-panel" role="alert">
      <WarningCircleIcon size={20} className="error-panel-icon" />
      <div className="error-panel-body">
        <p className="error-panel-title">{error.title}</p>
        <p className="error-panel-hint">{error.hint}</p>
        {open && <pre className="error-panel-raw selectable">{error.raw}</pre>}
        <div className="error-panel-actions">
          {onRetry && (
            <button type="button" className="btn btn-primary btn-small" onClick={onRetry} disabled={retrying}>
              {retrying ? 'Retrying...' : 'Retry'}
            </button>
          )}
          <button type="button" className="link-button" onClick={() => setOpen((value) => !value)} aria-expanded={open}>
            {open ? 'Hide details' : 'Show details'}
          </button>
        </div>
      </div>
    </div>
  );
}
