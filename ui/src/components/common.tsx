// Small building blocks shared by every screen.
import type { ReactNode } from 'react';

/** The one version text the page shows (config/app.json). */
export const APP_VERSION = __APP_VERSION__;

/** The rounded gradient square with our monogram. */
export function LogoBadge({ size, className = '' }: { size: 32 | 56 | 64; className?: string }) {
  return (
    <div className={`logo-badge logo-badge-${size} ${className}`.trim()} aria-hidden="true">
      Co
    </div>
  );
}

export function Spinner({ size = 16, tone = 'brand' }: { size?: 16 | 20; tone?: 'brand' | 'brand-light' | 'grey' }) {
  return <span className={`spinner spinner-${size} spinner-${tone}`} role="status" aria-label="Loading" />;
}

export type DotColour = 'green' | 'yellow' | 'red';

/** A coloured dot; with `label` it is also read out (and shown as a tooltip), for those who cannot tell the colours apart. */
export function StatusDot({ colour, label }: { colour: DotColour; label?: string }) {
  if (label === undefined) {
    return <span className={`status-dot status-dot-${colour}`} data-colour={colour} aria-hidden="true" />;
  }
  return (
    <span
      className={`status-dot status-dot-${colour}`}
      data-colour={colour}
      role="img"
      aria-label={label}
      title={label}
    />
  );
}

export function ScreenHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <header className="screen-header">
      <h1>{title}</h1>
      <p>{subtitle}</p>
    </header>
  );
}

export function Card({
  title,
  action,
  className = '',
  children,
}: {
  title?: string;
  action?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <section className={`card ${className}`.trim()}>
      {title !== undefined && (
        <div className="card-title-row">
          <h2 className="card-title">{title}</h2>
          {action}
        </div>
      )}
      {children}
    </section>
  );
}
