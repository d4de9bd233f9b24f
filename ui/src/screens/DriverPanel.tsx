import type { DriverStatus } from '../api';
import { StatusDot } from '../components/common';
import { ChipIcon, WarningCircleIcon } from '../components/icons';
import { OneClickSetup, useDriverSetup } from '../components/OneClickSetup';
import { driverKind } from '../lib/driver';
import { useDriverTexts } from '../lib/driverPlatform';
import { driverTexts, type DriverTexts } from '../lib/driverTexts';
import { Placeholder } from './CalculatorPanel';

const SETTLED_VIEWS = {
  Ready: { title: (t: DriverTexts) => t.readyTitle, dot: 'green', box: 'icon-box-emerald' },
  NotRequired: { title: (t: DriverTexts) => t.notRequiredTitle, dot: 'yellow', box: 'icon-box-neutral' },
  NoDevice: { title: (t: DriverTexts) => t.noDeviceTitle, dot: 'yellow', box: 'icon-box-neutral' },
} as const;

/**
 * The driver card's contents, worded for the platform the status names (before there is one, the
 * last platform seen). `onFixed` runs after a successful one-click setup, whose step lives as long as
 * the panel (through refreshes).
 */
export function DriverPanel({
  status,
  loading,
  onFixed,
}: {
  status: DriverStatus | null;
  loading: boolean;
  onFixed: () => void;
}) {
  const kind = status ? driverKind(status.state) : null;
  const lastSeen = useDriverTexts();
  const texts = status ? driverTexts(status.platform) : lastSeen;
  const setup = useDriverSetup(kind, onFixed);

  if (loading) {
    return (
      <div data-testid="driver-panel" data-state="loading">
        <Placeholder bars={[112, 80]} />
      </div>
    );
  }
  if (!status || kind === null) {
    // Only after a first refresh that failed; the next poll normally brings a status.
    return (
      <div className="panel-row" data-testid="driver-panel" data-state="unknown">
        <div className="icon-box icon-box-neutral">
          <ChipIcon size={20} />
        </div>
        <div className="panel-text">
          <p className="panel-title">
            <StatusDot colour="yellow" />
            <span>{texts.unknownTitle}</span>
          </p>
          <p className="panel-detail">{texts.unknownDetail}</p>
        </div>
      </div>
    );
  }
  if (kind === 'Error') {
    return (
      <div className="driver-error" data-testid="driver-panel" data-state="error">
        <p className="driver-error-title">{texts.checkFailedTitle}</p>
        <p className="driver-error-detail">{status.detail}</p>
      </div>
    );
  }
  if (kind === 'WrongDriver') {
    return (
      <div data-testid="driver-panel" data-state="WrongDriver">
        <div className="panel-row">
          <div className="icon-box icon-box-amber">
            <WarningCircleIcon size={20} />
          </div>
          <div className="panel-text">
            <p className="panel-title amber">
              <StatusDot colour="yellow" />
              <span>{texts.wrongTitle}</span>
            </p>
            <p className="panel-detail">{texts.wrongDetail}</p>
          </div>
        </div>
        <OneClickSetup texts={texts} setup={setup} />
      </div>
    );
  }
  const view = SETTLED_VIEWS[kind];
  return (
    <div className="panel-row" data-testid="driver-panel" data-state={kind}>
      <div className={`icon-box ${view.box}`}>
        <ChipIcon size={20} />
      </div>
      <div className="panel-text">
        <p className="panel-title">
          <StatusDot colour={view.dot} />
          <span>{view.title(texts)}</span>
        </p>
        <p className="panel-detail">{status.detail}</p>
      </div>
    </div>
  );
}
