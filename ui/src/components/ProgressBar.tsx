import type { ReactNode } from 'react';

/**
 * A rounded track filled to `percent` (a whole number, 0 to 100) and read out as "n%". The fill is
 * the brand gradient unless `fill` names another background; `children` are drawn over the track.
 */
export function ProgressBar({
  label,
  percent,
  fill,
  children,
}: {
  label: string;
  percent: number;
  fill?: string;
  children?: ReactNode;
}) {
  return (
    <div
      className="progress-track"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-valuetext={`${percent}%`}
    >
      <div
        className="progress-fill"
        data-testid="progress-fill"
        style={{ width: `${percent}%`, backgroundImage: fill }}
      />
      {children}
    </div>
  );
}
