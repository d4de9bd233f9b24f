import { useCallback, useEffect, useRef, useState } from 'react';
import {
  checkDriverStatus,
  detectCalculator,
  type CalculatorDetails,
  type CalculatorInfo,
  type ConnectedCalculator,
  type DriverStatus,
} from '../api';
import { Card, ScreenHeader } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import { askCalculatorDetails } from '../lib/calculatorDetails';
import { askCalculatorList, sameCalculators } from '../lib/classSet';
import { knownDriverPlatform, useDriverTexts } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { CalculatorPanel } from './CalculatorPanel';
import { ConnectedCalculators, SeveralPanel } from './ConnectedCalculators';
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
 * The calculator and driver cards and the apps there are. With several calculators connected the
 * calculator card counts them, and a card for each follows (its identity and its USB access). `withoutSignIn` leaves the apps out (they are
 * installed after signing in), and the cards keep the Refresh button.
 */
export function Dashboard({ withoutSignIn = false }: { withoutSignIn?: boolean }) {
  const [calculator, setCalculator] = useState<CalculatorInfo | null>(null);
  const [details, setDetails] = useState<CalculatorDetails | null>(null);
  const [calculators, setCalculators] = useState<ConnectedCalculator[] | null>(null);
  // The list the screen shows, which each poll's list is compared with.
  const shownList = useRef<ConnectedCalculator[] | null>(null);
  const [driver, setDriver] = useState<DriverStatus | null>(null);
  // The screen refreshes as it opens, so it starts out loading.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<FriendlyError | null>(null);
  const alive = useAlive();
  const texts = useDriverTexts();

  // Both answers or neither (the list of every calculator comes along, and may fail alone); a single
  // connected calculator is then asked about itself, which may fail on its own (the card shows what
  // detection said). Refreshes may overlap (the poll's and the user's); the last answer wins.
  const refresh = useCallback(() => {
    setLoading(true);
    setError(null);
    Promise.all([detectCalculator(), checkDriverStatus(), askCalculatorList()])
      .then(
        async ([nextCalculator, nextDriver, nextList]) => {
          const single = nextList === null || nextList.length <= 1;
          const nextDetails = nextCalculator.connected && single ? await askCalculatorDetails() : null;
          if (!alive.current) return;
          setCalculator(nextCalculator);
          setDetails(nextDetails);
          setDriver(nextDriver);
          setCalculators(nextList);
          shownList.current = nextList;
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

  // The poll keeps the driver card current and watches the list of calculators: one plugged in or
  // out, or one that changed (its USB access, its identity), means a full refresh. The calculators
  // themselves are asked about themselves only then.
  useCalculatorPresence(DASHBOARD_POLL_MS, {
    immediate: false,
    look: 'driver-first',
    source: 'list',
    onDriver: setDriver,
    onCalculators: (list) => {
      if (!sameCalculators(list, shownList.current)) refresh();
    },
  });
  const several = calculators !== null && calculators.length > 1;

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
          {several && !loading ? (
            <SeveralPanel calculators={calculators} />
          ) : (
            <CalculatorPanel info={calculator} details={details} driver={driver} loading={loading} />
          )}
        </Card>
        <Card title={texts.cardTitle}>
          <DriverPanel status={driver} loading={loading} onFixed={refresh} />
        </Card>
      </div>
      {several && <ConnectedCalculators calculators={calculators} platform={driver?.platform ?? null} />}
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
