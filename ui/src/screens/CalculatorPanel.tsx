import type { ReactNode } from 'react';
import type { CalculatorDetails, CalculatorInfo, DriverStatus } from '../api';
import { StatusDot, type DotColour } from '../components/common';
import { CalculatorIcon, WarningTriangleIcon } from '../components/icons';
import { calculatorIdentity, calculatorNotes } from '../lib/calculatorDetails';
import { driverKind } from '../lib/driver';
import { driverTexts } from '../lib/driverTexts';

export function Placeholder({ bars }: { bars: readonly [number, number] }) {
  return (
    <div className="placeholder pulse" aria-label="Loading">
      <div className="placeholder-square" />
      <div className="placeholder-bars">
        <div className="placeholder-bar" style={{ width: bars[0] }} />
        <div className="placeholder-bar" style={{ width: bars[1] }} />
      </div>
    </div>
  );
}

/**
 * One state of a Dashboard card: an icon in a tinted box, a status dot with the title, a detail line,
 * and any warnings under it. `testId` and `state` mark the card's contents for tests (left out when a
 * wrapper carries them).
 */
export function PanelRow({
  testId,
  state,
  box,
  icon,
  dot,
  title,
  tone = '',
  detail,
  detailTone = '',
  notes = [],
}: {
  testId?: string;
  state?: string;
  box: 'emerald' | 'amber' | 'neutral';
  icon: ReactNode;
  dot: DotColour;
  title: string;
  tone?: '' | 'muted' | 'amber';
  detail: string;
  detailTone?: '' | 'dim';
  notes?: readonly string[];
}) {
  return (
    <div className={`panel-row${notes.length > 0 ? ' has-notes' : ''}`} data-testid={testId} data-state={state}>
      <div className={`icon-box icon-box-${box}`}>{icon}</div>
      <div className="panel-text">
        <p className={`panel-title ${tone}`.trim()}>
          <StatusDot colour={dot} />
          <span>{title}</span>
        </p>
        <p className={`panel-detail ${detailTone}`.trim()}>{detail}</p>
        {notes.map((note) => (
          <p key={note} className="panel-note">
            <WarningTriangleIcon size={14} />
            <span>{note}</span>
          </p>
        ))}
      </div>
    </div>
  );
}

/** "ID: 0A1B2C3D4E5F | OS 5.8.2.0010": twelve characters of the identity at most. */
export function calculatorLine({ calculatorId, osVersion }: { calculatorId?: string | undefined; osVersion?: string | undefined }): string {
  const id = calculatorId ? calculatorId.slice(0, 12) : '...';
  return `ID: ${id}${osVersion ? ` | OS ${osVersion}` : ''}`;
}

/**
 * The calculator card: a connected calculator by its product name and OS version (its own `details`
 * where it gave them, else what detection said), with a warning for exam mode and for low batteries.
 * A calculator that cannot be opened yet because the one-time USB setup is
 * missing (the driver status says "WrongDriver") is on the bus all the same: it is shown as found and
 * waiting for that setup, not as "Not Connected".
 */
export function CalculatorPanel({
  info,
  details,
  driver,
  loading,
}: {
  info: CalculatorInfo | null;
  details: CalculatorDetails | null;
  driver: DriverStatus | null;
  loading: boolean;
}) {
  const row = { testId: 'calculator-panel', icon: <CalculatorIcon size={20} /> };
  if (loading) {
    return (
      <div data-testid="calculator-panel" data-state="loading">
        <Placeholder bars={[96, 64]} />
      </div>
    );
  }
  if (info?.connected) {
    const identity = calculatorIdentity(info, details);
    return (
      <PanelRow
        {...row}
        state="connected"
        box="emerald"
        dot="green"
        title={identity.name}
        detail={calculatorLine(identity)}
        notes={calculatorNotes(details)}
      />
    );
  }
  if (driver && driverKind(driver.state) === 'WrongDriver') {
    return (
      <PanelRow
        {...row}
        state="found"
        box="amber"
        dot="yellow"
        title="Calculator Found"
        tone="amber"
        detail={driverTexts(driver.platform).calculatorWaiting}
      />
    );
  }
  return (
    <PanelRow
      {...row}
      state="disconnected"
      box="neutral"
      dot="red"
      title="Not Connected"
      tone="muted"
      detail="Connect your TI-84 CE via USB"
      detailTone="dim"
    />
  );
}
