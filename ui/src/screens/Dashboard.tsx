import { useCallback, useEffect, useState } from 'react';
import {
  checkDriverStatus,
  detectCalculator,
  type CalculatorDetails,
  type CalculatorInfo,
  type DriverStatus,
} from '../api';
import { Card, ScreenHeader } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import { askCalculatorDetails } from '../lib/calculatorDetails';
import { knownDriverPlatform, useDriverTexts } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { CalculatorPanel } from './CalculatorPanel';
import { DriverPanel } from './DriverPanel';

export const DASHBOARD_POLL_MS = 5000;

/** What the Dashboard lists; installing happens on the Transfer screen. */
export const DASHBOARD_APPS = [
  {
    id: 'quillbox',
    name: 'QuillBox',
    description: 'Lightweight CAS with symbolic simplification, factoring, and equation solving.',
    icon: 'QB',
  },
  {
    id: 'lumenpad',
    name: 'Lumenpad+',
    description: 'Full-featured CAS with calculus, step-by-step solutions, and advanced algebra.',
    icon: 'L+',
  },
] as const;

/**
 * The calculator and driver cards and the apps there are. `withoutSignIn` leaves the apps out (they are
 * installed after signing in), and the cards keep the Refresh button.
 */
export function Dashboard({ withoutSignIn = false }: { withoutSignIn?: boolean }) {
  const [calculator, setCalculator] = useState<CalculatorInfo | null>(null);
  const [details, setDetails] = useState<CalculatorDetails | null>(null);
  const [driver, setDriver] = useState<DriverStatus | null>(null);
  // The screen refreshes as it opens, so it starts out loading.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<FriendlyError | null>(null);
  const alive = useAlive();
  const texts = useDriverTexts();

  // Both answers or neither; a connected calculator is then asked about itself, which may fail on its
  // own (the card shows what detection said). Refreshes may overlap (the poll's and the user's); the
  // last answer wins.
  const refresh = useCallback(() => {
    setLoading(true);
    setError(null);
    Promise.all([detectCalculator(), checkDriverStatus()])
      .then(
        async ([nextCalculator, nextDriver]) => {
          const nextDetails = nextCalculator.connected ? await askCalculatorDetails() : null;
          if (!alive.current) return;
          setCalculator(nextCalculator);
          setDetails(nextDetails);
          setDriver(nextDriver);
        },
        (failure: unknown) => {
          if (!alive.current) return;
          console.error('Dashboard refresh failed:', failure);
          setError(classifyError(failure, knownDriverPlatform()));
        },
      )
      .finally(() => {
        if (alive.current) setLoading(false);
      });
  }, [alive]);

  useEffect(() => {
    refresh();
  }, [refresh]);

  // The poll keeps the driver card current and watches for a calculator being plugged in; one
  // that is known to be connected is not asked again (its card changes on the next refresh).
  const connected = calculator?.connected === true;
  useCalculatorPresence(DASHBOARD_POLL_MS, {
    immediate: false,
    look: connected ? 'driver' : 'driver-first',
    onDriver: setDriver,
    onCalculator: (info) => (info.connected ? refresh() : setCalculator(info)),
  });

  const refreshButton = (
    <button type="button" className="text-button" onClick={refresh} disabled={loading}>
      {loading ? 'Refreshing...' : 'Refresh'}
    </button>
  );

  return (
    <div className="screen screen-wide">
      <ScreenHeader title="Dashboard" subtitle="An overview of your calculator and its USB driver" />
      {error && <ErrorPanel error={error} onRetry={refresh} retrying={loading} />}
      <div className="card-pair">
        <Card title="Calculator" action={withoutSignIn ? refreshButton : undefined}>
          <CalculatorPanel info={calculator} details={details} driver={driver} loading={loading} />
        </Card>
        <Card title={texts.cardTitle}>
          <DriverPanel status={driver} loading={loading} onFixed={refresh} />
        </Card>
      </div>
      {!withoutSignIn && (
        <Card title="Available Apps" action={refreshButton}>
          <ul className="app-list">
            {DASHBOARD_APPS.map((app) => (
              <li key={app.id} className="app-row">
                <span className="app-badge">{app.icon}</span>
                <div className="app-text">
                  <p className="app-name">{app.name}</p>
                  <p className="app-description">{app.description}</p>
                </div>
              </li>
            ))}
          </ul>
        </Card>
      )}
    </div>
  );
}
