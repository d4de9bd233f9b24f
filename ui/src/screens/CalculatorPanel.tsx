import type { CalculatorInfo, DriverStatus } from '../api';
import { StatusDot } from '../components/common';
import { CalculatorIcon } from '../components/icons';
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

/** "ID: 0A1B2C3D4E5F | OS 5.x": twelve characters of the identity at most. */
export function calculatorLine(info: CalculatorInfo): string {
  const id = info.calculator_id ? info.calculator_id.slice(0, 12) : '...';
  return `ID: ${id}${info.os_version ? ` | OS ${info.os_version}` : ''}`;
}

/**
 * The calculator card. A calculator that cannot be opened yet because the one-time USB setup is
 * missing (the driver status says "WrongDriver") is on the bus all the same: it is shown as found and
 * waiting for that setup, not as "Not Connected".
 */
export function CalculatorPanel({
  info,
  driver,
  loading,
}: {
  info: CalculatorInfo | null;
  driver: DriverStatus | null;
  loading: boolean;
}) {
  if (loading) {
    return (
      <div data-testid="calculator-panel" data-state="loading">
        <Placeholder bars={[96, 64]} />
      </div>
    );
  }
  if (info?.connected) {
    return (
      <div className="panel-row" data-testid="calculator-panel" data-state="connected">
        <div className="icon-box icon-box-emerald">
          <CalculatorIcon size={20} />
        </div>
        <div className="panel-text">
          <p className="panel-title">
            <StatusDot colour="green" />
            <span>{info.model || 'TI-84 Plus CE'}</span>
          </p>
          <p className="panel-detail">{calculatorLine(info)}</p>
        </div>
      </div>
    );
  }
  if (driver && driverKind(driver.state) === 'WrongDriver') {
    return (
      <div className="panel-row" data-testid="calculator-panel" data-state="found">
        <div className="icon-box icon-box-amber">
          <CalculatorIcon size={20} />
        </div>
        <div className="panel-text">
          <p className="panel-title amber">
            <StatusDot colour="yellow" />
            <span>Calculator Found</span>
          </p>
          <p className="panel-detail">{driverTexts(driver.platform).calculatorWaiting}</p>
        </div>
      </div>
    );
  }
  return (
    <div className="panel-row" data-testid="calculator-panel" data-state="disconnected">
      <div className="icon-box icon-box-neutral">
        <CalculatorIcon size={20} />
      </div>
      <div className="panel-text">
        <p className="panel-title muted">
          <StatusDot colour="red" />
          <span>Not Connected</span>
        </p>
        <p className="panel-detail dim">Connect your TI-84 CE via USB</p>
      </div>
    </div>
  );
}
