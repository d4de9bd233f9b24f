import { useEffect, useState } from 'react';
import { LogoBadge, Spinner } from '../components/common';

/** How long the sign-in service may take to load before the splash says it cannot reach it. */
export const SIGN_IN_SERVICE_PATIENCE_MS = 15_000;

/**
 * Whether the sign-in service looks unreachable: it has not loaded within the patience above, or
 * the web view reports the computer offline (only while it does, until the patience runs out).
 */
function useServiceUnreachable(): boolean {
  const [timedOut, setTimedOut] = useState(false);
  const [offline, setOffline] = useState(() => navigator.onLine === false);
  useEffect(() => {
    const timer = setTimeout(() => setTimedOut(true), SIGN_IN_SERVICE_PATIENCE_MS);
    const update = () => setOffline(navigator.onLine === false);
    window.addEventListener('offline', update);
    window.addEventListener('online', update);
    update();
    return () => {
      clearTimeout(timer);
      window.removeEventListener('offline', update);
      window.removeEventListener('online', update);
    };
  }, []);
  return timedOut || offline;
}

/** "Try Again": a reload loads the authentication SDK afresh. */
export const reloadPage = () => window.location.reload();

/**
 * Shown until the authentication SDK has loaded. It keeps waiting however long that takes; when the
 * service looks unreachable it stops its spinner, says so, and offers a reload and the use of the
 * calculator without signing in (`onUseWithoutSignIn`).
 */
export function Splash({ onUseWithoutSignIn }: { onUseWithoutSignIn: () => void }) {
  const unreachable = useServiceUnreachable();
  return (
    <div className="splash" data-testid="splash">
      <LogoBadge size={56} className={`logo-badge-soft-glow${unreachable ? '' : ' pulse-slow'}`} />
      {unreachable ? (
        <div className="splash-problem fade-in" role="alert">
          <p>Can't reach the sign-in service. Check your internet connection.</p>
          <div className="splash-actions">
            <button type="button" className="btn btn-primary" onClick={reloadPage}>
              Try Again
            </button>
            <button type="button" className="btn btn-secondary" onClick={onUseWithoutSignIn}>
              Use Without Signing In
            </button>
          </div>
          <p className="splash-hint">
            Without signing in you can still see, save and delete what is on your calculator.
          </p>
        </div>
      ) : (
        <div className="splash-status">
          <Spinner />
          <span>Starting Corvane...</span>
        </div>
      )}
    </div>
  );
}
