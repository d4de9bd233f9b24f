import { useCallback, useEffect, useState } from 'react';
import {
  detectCalculator,
  listVariables,
  type CalculatorDetails,
  type CalculatorInfo,
  type VariableListing,
} from '../api';
import { Card, ScreenHeader } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import { WarningTriangleIcon } from '../components/icons';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorActions } from '../hooks/useCalculatorActions';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import { askCalculatorDetails } from '../lib/calculatorDetails';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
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
  // The screen refreshes as it opens, so it starts out loading.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<FriendlyError | null>(null);
  const actions = useCalculatorActions();
  const alive = useAlive();

  // Is a calculator there, and if so what it says about itself (which may fail alone: the panel is then
  // left out) and what it holds. A calculator that is gone takes its details and list with it.
  const refresh = useCallback(() => {
    setLoading(true);
    setError(null);
    void (async () => {
      const info = await detectCalculator();
      if (!alive.current) return;
      setCalculator(info);
      if (!info.connected) {
        setListing(null);
        setDetails(null);
        return;
      }
      const nextDetails = await askCalculatorDetails();
      if (!alive.current) return;
      setDetails(nextDetails);
      const next = await listVariables();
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

  // While no calculator is connected, watch for one; once it is there, read what it holds. A
  // connected calculator is not asked again until "Refresh" (each listing opens it).
  const connected = calculator?.connected === true;
  useCalculatorPresence(CALCULATOR_POLL_MS, {
    enabled: calculator !== null && !connected && !loading,
    immediate: false,
    onCalculator: (info) => (info.connected ? refresh() : setCalculator(info)),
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
      <VariablesCard
        listing={connected ? listing : null}
        loading={loading}
        actions={actions}
        onDeleted={refresh}
        withoutSignIn={withoutSignIn}
      />
      <ScreenshotCard connected={connected} loading={loading} actions={actions} />
    </div>
  );
}
