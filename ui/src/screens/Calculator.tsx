import { useCallback, useEffect, useRef, useState } from 'react';
import {
  detectCalculator,
  listVariables,
  type CalculatorDetails,
  type CalculatorInfo,
  type ConnectedCalculator,
  type VariableListing,
} from '../api';
import { Card, ScreenHeader } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import { WarningTriangleIcon } from '../components/icons';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorActions } from '../hooks/useCalculatorActions';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import { askCalculatorDetails } from '../lib/calculatorDetails';
import { askCalculatorList, pickCalculator, sameCalculators } from '../lib/classSet';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { CalculatorChoice } from './CalculatorChoice';
import { InfoPanel } from './InfoPanel';
import { MemoryPanel } from './MemoryPanel';
import { ScreenshotCard } from './ScreenshotCard';
import { VariablesCard } from './VariablesCard';

/** How often the screen looks for a calculator while none is connected. */
export const CALCULATOR_POLL_MS = 3000;

function LoadingRows({ count }: { count: number }) {
  return (
    <div className="loading-rows pulse" aria-label="Loading">
      {Array.from({ length: count }, (_, index) => (
        <div key={index} className="placeholder-bar" style={{ width: `${90 - index * 15}%` }} />
      ))}
    </div>
  );
}

/**
 * What is on the calculator: its memory, what it says about itself, its variables and its screen. The
 * screen reads the calculator; the cards act on it through `actions`, one thing at a time. It needs no
 * account; `withoutSignIn` only leaves out the pointers to screens that do.
 */
export function Calculator({ withoutSignIn = false }: { withoutSignIn?: boolean }) {
  const [calculator, setCalculator] = useState<CalculatorInfo | null>(null);
  const [listing, setListing] = useState<VariableListing | null>(null);
  const [details, setDetails] = useState<CalculatorDetails | null>(null);
  // With several connected: all of them, and the one shown (the commands' `device`).
  const [calculators, setCalculators] = useState<ConnectedCalculator[] | null>(null);
  const [device, setDevice] = useState<string | undefined>(undefined);
  const chosen = useRef<string | null>(null);
  const shownDevice = useRef<string | undefined>(undefined);
  const shownList = useRef<ConnectedCalculator[] | null>(null);
  // The screen refreshes as it opens, so it starts out loading.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<FriendlyError | null>(null);
  const actions = useCalculatorActions();
  const alive = useAlive();

  // Which calculators are there (with several, the one chosen is shown, else the first that can be
  // opened); is the one shown there, and if so what it says about itself (which may fail alone: the
  // panel is then left out) and what it holds. A calculator that is gone takes its details and list
  // with it; so does one that another took the place of.
  const refresh = useCallback(() => {
    setLoading(true);
    setError(null);
    void (async () => {
      const list = await askCalculatorList();
      const shown = list !== null && list.length > 1 ? pickCalculator(list, chosen.current)?.device : undefined;
      if (!alive.current) return;
      if (shown !== shownDevice.current) {
        setListing(null);
        setDetails(null);
      }
      shownDevice.current = shown;
      shownList.current = list;
      setCalculators(list);
      setDevice(shown);
      const info = await detectCalculator(shown);
      if (!alive.current) return;
      setCalculator(info);
      if (!info.connected) {
        setListing(null);
        setDetails(null);
        return;
      }
      const nextDetails = await askCalculatorDetails(shown);
      if (!alive.current) return;
      setDetails(nextDetails);
      const next = await listVariables(shown);
      if (alive.current) setListing(next);
    })()
      .catch((failure: unknown) => {
        if (!alive.current) return;
        console.error('Calculator refresh failed:', failure);
        setError(classifyError(failure, knownDriverPlatform()));
      })
      .finally(() => {
        if (alive.current) setLoading(false);
      });
  }, [alive]);

  useEffect(() => {
    refresh();
  }, [refresh]);

  const choose = (next: string) => {
    chosen.current = next;
    refresh();
  };

  // While no calculator is connected, watch for one; once it is there, read what it holds. A
  // connected calculator is not asked again until "Refresh" (each listing opens it). With several on
  // the bus, the watch is for a change of the list (the one shown becoming ready, or going).
  const connected = calculator?.connected === true;
  const several = calculators !== null && calculators.length > 1;
  useCalculatorPresence(CALCULATOR_POLL_MS, {
    enabled: calculator !== null && !connected && !loading,
    immediate: false,
    source: several ? 'list' : 'detect',
    onCalculator: (info) => (info.connected ? refresh() : setCalculator(info)),
    onCalculators: (list) => {
      if (!sameCalculators(list, shownList.current)) refresh();
    },
  });

  const firstLoad = loading && listing === null && (calculator === null || connected);
  const refreshButton = (
    <button type="button" className="text-button" onClick={refresh} disabled={loading || actions.busy !== null}>
      {loading ? 'Refreshing...' : 'Refresh'}
    </button>
  );

  return (
    <div className="screen screen-wide">
      <ScreenHeader title="Calculator" subtitle="What is on your TI-84 CE, and how much room is left" />
      {several && device !== undefined && (
        <CalculatorChoice
          calculators={calculators}
          device={device}
          label="Showing"
          disabled={loading || actions.busy !== null}
          onChoose={choose}
        />
      )}
      {error && <ErrorPanel error={error} onRetry={refresh} retrying={loading} />}

      {calculator !== null && !connected && (
        <div className="notice notice-amber" data-testid="no-calculator">
          <WarningTriangleIcon size={18} />
          <div>
            <p className="notice-title">Calculator Not Connected</p>
            <p className="notice-text">
              Connect your TI-84 CE via USB and turn it on: its variables and free memory appear here.
            </p>
          </div>
        </div>
      )}

      {firstLoad && (
        <>
          <Card title="Memory">
            <LoadingRows count={2} />
          </Card>
          <Card title="Variables">
            <LoadingRows count={4} />
          </Card>
        </>
      )}

      {connected && listing !== null && <MemoryPanel listing={listing} action={refreshButton} />}
      {connected && details !== null && !firstLoad && <InfoPanel details={details} />}
      {/* Another calculator shown is a new start for the cards: no choice or screenshot carries over. */}
      <VariablesCard
        key={`variables ${device ?? ''}`}
        device={device}
        listing={connected ? listing : null}
        loading={loading}
        actions={actions}
        onDeleted={refresh}
        withoutSignIn={withoutSignIn}
      />
      <ScreenshotCard
        key={`screenshot ${device ?? ''}`}
        device={device}
        connected={connected}
        loading={loading}
        actions={actions}
      />
    </div>
  );
}
