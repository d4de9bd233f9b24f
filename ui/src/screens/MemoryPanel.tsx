import type { ReactNode } from 'react';
import type { VariableListing } from '../api';
import { Card } from '../components/common';
import { formatBytes, memoryUse, plural, type Location } from '../lib/calculatorContents';

function MemoryMeter({ label, location, listing }: { label: string; location: Location; listing: VariableListing }) {
  const use = memoryUse(listing.variables, location, location === 'RAM' ? listing.free_ram : listing.free_archive);
  const percent = Math.round(use.fraction * 100);
  return (
    <div className="memory-meter" data-testid={`memory-${location.toLowerCase()}`}>
      <div className="memory-meter-row">
        <span className="memory-meter-label">{label}</span>
        <span className="memory-meter-free">{`${formatBytes(use.free)} free`}</span>
      </div>
      <div
        className="memory-track"
        role="meter"
        aria-label={`${label} in use`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-valuetext={`${formatBytes(use.used)} used, ${formatBytes(use.free)} free`}
      >
        <div className={`memory-fill${use.fraction > 0.9 ? ' nearly-full' : ''}`} style={{ width: `${percent}%` }} />
      </div>
      <p className="memory-meter-detail">{`${formatBytes(use.used)} in ${plural(use.count, 'variable')}`}</p>
    </div>
  );
}

/** The calculator's two memories: what the listed variables take of each, and what is free. */
export function MemoryPanel({ listing, action }: { listing: VariableListing; action: ReactNode }) {
  return (
    <Card title="Memory" action={action}>
      <div className="memory-meters">
        <MemoryMeter label="RAM" location="RAM" listing={listing} />
        <MemoryMeter label="Archive" location="Archive" listing={listing} />
      </div>
    </Card>
  );
}
