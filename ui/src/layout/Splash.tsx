import { LogoBadge, Spinner } from '../components/common';

/** Shown until the authentication SDK has loaded. */
export function Splash() {
  return (
    <div className="splash" data-testid="splash">
      <LogoBadge size={56} className="logo-badge-soft-glow pulse-slow" />
      <div className="splash-status">
        <Spinner />
        <span>Starting Corvane...</span>
      </div>
    </div>
  );
}
