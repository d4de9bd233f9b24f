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

/**
 * Shown until the authentication SDK has loaded. It keeps waiting however long that takes; when the
 * service looks unreachable it says so and offers a reload, which loads the SDK afresh.
 */
export function Splash() {
  const unreachable = useServiceUnreachable();
  return (
    <div className="splash" data-testid="splash">
      <LogoBadge size={56} className="logo-badge-soft-glow pulse-slow" />
      <div className="splash-status">
        <Spinner />
        <span>Starting Corvane...</span>
      </div>
      {unreachable && (
        <div className="splash-problem fade-in" role="alert">
          <p>Can't reach the sign-in service. Check your internet connection.</p>
          <button type="button" className="btn btn-secondary" onClick={() => window.location.reload()}>
            Try Again
          </button>
        </div>
      )}
    </div>
  );
}
