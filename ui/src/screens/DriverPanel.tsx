import type { DriverStatus } from '../api';
import { ChipIcon, WarningCircleIcon } from '../components/icons';
import { OneClickSetup, useDriverSetup } from '../components/OneClickSetup';
import { driverKind } from '../lib/driver';
import { useDriverTexts } from '../lib/driverPlatform';
import { driverTexts, type DriverTexts } from '../lib/driverTexts';
import { PanelRow, Placeholder } from './CalculatorPanel';

const SETTLED_VIEWS = {
  Ready: { title: (t: DriverTexts) => t.readyTitle, dot: 'green', box: 'emerald' },
  NotRequired: { title: (t: DriverTexts) => t.notRequiredTitle, dot: 'yellow', box: 'neutral' },
  NoDevice: { title: (t: DriverTexts) => t.noDeviceTitle, dot: 'yellow', box: 'neutral' },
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
      <PanelRow
        testId="driver-panel"
        state="unknown"
        box="neutral"
        icon={<ChipIcon size={20} />}
        dot="yellow"
        title={texts.unknownTitle}
        detail={texts.unknownDetail}
      />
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
        <PanelRow
          box="amber"
          icon={<WarningCircleIcon size={20} />}
          dot="yellow"
          title={texts.wrongTitle}
          tone="amber"
          detail={texts.wrongDetail}
        />
        <OneClickSetup texts={texts} setup={setup} />
      </div>
    );
  }
  const view = SETTLED_VIEWS[kind];
  return (
    <PanelRow
      testId="driver-panel"
      state={kind}
      box={view.box}
      icon={<ChipIcon size={20} />}
      dot={view.dot}
      title={view.title(texts)}
      detail={status.detail}
    />
  );
}
