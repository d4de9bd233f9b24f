import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  deleteVariable,
  detectCalculator,
  listVariables,
  onTransferProgress,
  receiveVariable,
  saveFiles,
  takeScreenshot,
  type CalculatorInfo,
  type FileToSave,
  type Screenshot,
  type VariableListing,
} from '../api';
import { Card, ScreenHeader, Spinner } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import { WarningTriangleIcon } from '../components/icons';
import { ProgressBar } from '../components/ProgressBar';
import { useAlive } from '../hooks/useAlive';
import { useCalculatorPresence } from '../hooks/useCalculatorPresence';
import {
  canBeSaved,
  DEFAULT_SORT,
  deleteQuestion,
  filterVariables,
  formatBytes,
  leftOutNote,
  listNames,
  memoryUse,
  screenshotFileName,
  sortVariables,
  variableKey,
  type Location,
  type SortOrder,
} from '../lib/calculatorContents';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { percentOf } from '../lib/progress';
import { VariableTable } from './VariableTable';

/** How often the screen looks for a calculator while none is connected. */
export const CALCULATOR_POLL_MS = 3000;

/** What the calculator is busy with for this screen; one thing at a time, since each opens the calculator. */
type Busy = 'receiving' | 'deleting' | 'screenshot' | 'saving';

/** The line that says what runs now; `progress` (0 to 1) when the back end reports it. */
interface Activity {
  text: string;
  progress: number | null;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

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

function LoadingRows({ count }: { count: number }) {
  return (
    <div className="loading-rows pulse" aria-label="Loading">
      {Array.from({ length: count }, (_, index) => (
        <div key={index} className="placeholder-bar" style={{ width: `${90 - index * 15}%` }} />
      ))}
    </div>
  );
}

function ActivityLine({ activity }: { activity: Activity | null }) {
  if (!activity) return null;
  return (
    <div className="activity">
      <div className="activity-text">
        <Spinner tone="brand-light" />
        <span>{activity.text}</span>
      </div>
      {activity.progress !== null && <ProgressBar label="Receiving" percent={percentOf(activity.progress)} />}
    </div>
  );
}

interface Shot extends Screenshot {
  taken: Date;
}

export function Calculator() {
  const [calculator, setCalculator] = useState<CalculatorInfo | null>(null);
  const [listing, setListing] = useState<VariableListing | null>(null);
  // The screen refreshes as it opens, so it starts out loading.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<FriendlyError | null>(null);
  const [sort, setSort] = useState<SortOrder>(DEFAULT_SORT);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState<Busy | null>(null);
  const [activity, setActivity] = useState<Activity | null>(null);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [actionError, setActionError] = useState<FriendlyError | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [shot, setShot] = useState<Shot | null>(null);
  const [shotOutcome, setShotOutcome] = useState<string | null>(null);
  const [shotError, setShotError] = useState<FriendlyError | null>(null);
  const alive = useAlive();
  const deleteButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  // Is a calculator there, and if so what it holds. A calculator that is gone takes its list with it.
  const refresh = useCallback(() => {
    setLoading(true);
    setError(null);
    void (async () => {
      const info = await detectCalculator();
      if (!alive.current) return;
      setCalculator(info);
      if (!info.connected) {
        setListing(null);
        return;
      }
      const next = await listVariables();
      if (!alive.current) return;
      setListing(next);
      const present = new Set(next.variables.map(variableKey));
      setSelected((current) => new Set([...current].filter((key) => present.has(key))));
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

  // The back end reports how far a larger variable has come while it is received.
  useEffect(() => {
    if (busy !== 'receiving') return undefined;
    return onTransferProgress((payload) => {
      if (payload?.stage !== 'receiving') return;
      setActivity((current) => current && { ...current, progress: Number(payload.progress) || 0 });
    });
  }, [busy]);

  const variables = useMemo(() => sortVariables(listing?.variables ?? [], sort), [listing, sort]);
  const rows = useMemo(() => filterVariables(variables, query), [variables, query]);
  // What the buttons act on: every chosen variable, in the table's order, also those the filter hides.
  const chosen = variables.filter((variable) => selected.has(variableKey(variable)));
  const hiddenChosen = chosen.length - rows.filter((variable) => selected.has(variableKey(variable))).length;
  const ready = connected && listing !== null && !loading && busy === null;

  const select = (keys: readonly string[], on: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      for (const key of keys) {
        if (on) next.add(key);
        else next.delete(key);
      }
      return next;
    });

  const startAction = (what: Busy) => {
    setBusy(what);
    setOutcome(null);
    setActionError(null);
  };
  const endAction = () => {
    setBusy(null);
    setActivity(null);
  };

  const saveChosen = async () => {
    if (!ready || chosen.length === 0) return;
    // Applications are left out before anything is asked of the calculator; the rest are saved.
    const targets = chosen.filter(canBeSaved);
    const note = leftOutNote(chosen.filter((variable) => !canBeSaved(variable)).map((variable) => variable.name));
    if (targets.length === 0) {
      setOutcome(note);
      setActionError(null);
      return;
    }
    startAction('receiving');
    try {
      const files: FileToSave[] = [];
      for (const [index, variable] of targets.entries()) {
        setActivity({ text: `Receiving ${variable.name} (${index + 1} of ${targets.length})...`, progress: 0 });
        files.push(await receiveVariable(variable));
        if (!alive.current) return;
      }
      setBusy('saving');
      setActivity({
        text: targets.length === 1 ? 'Choose where to save the file...' : 'Choose a folder for the files...',
        progress: null,
      });
      const saved = await saveFiles(files);
      if (!alive.current) return;
      const said = saved === null ? 'Nothing was saved.' : `Saved ${plural(saved.saved, 'file')} to this computer.`;
      setOutcome(note === '' ? said : `${said} ${note}`);
    } catch (failure) {
      if (!alive.current) return;
      console.error('Saving variables failed:', failure);
      setActionError(classifyError(failure, knownDriverPlatform()));
    } finally {
      if (alive.current) endAction();
    }
  };

  const askDelete = () => {
    if (!ready || chosen.length === 0) return;
    setOutcome(null);
    setActionError(null);
    setConfirming(true);
  };
  const cancelDelete = () => {
    setConfirming(false);
    deleteButton.current?.focus();
  };
  useEffect(() => {
    if (confirming) cancelButton.current?.focus();
  }, [confirming]);

  const confirmDelete = async () => {
    const targets = chosen;
    setConfirming(false);
    if (!ready || targets.length === 0) return;
    startAction('deleting');
    const deleted: string[] = [];
    try {
      for (const [index, variable] of targets.entries()) {
        setActivity({ text: `Deleting ${variable.name} (${index + 1} of ${targets.length})...`, progress: null });
        await deleteVariable(variable);
        if (!alive.current) return;
        deleted.push(variable.name);
        select([variableKey(variable)], false);
      }
      setOutcome(`Deleted ${listNames(deleted)}.`);
    } catch (failure) {
      if (!alive.current) return;
      console.error('Deleting variables failed:', failure);
      if (deleted.length > 0) setOutcome(`Deleted ${listNames(deleted)} before the error.`);
      setActionError(classifyError(failure, knownDriverPlatform()));
    } finally {
      if (alive.current) {
        endAction();
        refresh();
      }
    }
  };

  const shoot = async () => {
    if (!connected || busy !== null || loading) return;
    setBusy('screenshot');
    setShotOutcome(null);
    setShotError(null);
    try {
      const image = await takeScreenshot();
      if (!alive.current) return;
      setShot({ ...image, taken: new Date() });
    } catch (failure) {
      if (!alive.current) return;
      console.error('Screenshot failed:', failure);
      setShotError(classifyError(failure, knownDriverPlatform()));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const saveImage = async () => {
    if (!shot || busy !== null) return;
    setBusy('saving');
    setShotOutcome(null);
    setShotError(null);
    try {
      const saved = await saveFiles([{ file_name: screenshotFileName(shot.taken), data_base64: shot.png_base64 }]);
      if (!alive.current) return;
      setShotOutcome(saved === null ? 'The screenshot was not saved.' : 'Screenshot saved to this computer.');
    } catch (failure) {
      if (!alive.current) return;
      console.error('Saving the screenshot failed:', failure);
      setShotError(classifyError(failure, knownDriverPlatform()));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const firstLoad = loading && listing === null && (calculator === null || connected);
  const refreshButton = (
    <button type="button" className="text-button" onClick={refresh} disabled={loading || busy !== null}>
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

      {connected && listing !== null && (
        <>
          <Card title="Memory" action={refreshButton}>
            <div className="memory-meters">
              <MemoryMeter label="RAM" location="RAM" listing={listing} />
              <MemoryMeter label="Archive" location="Archive" listing={listing} />
            </div>
          </Card>

          <Card title="Variables" className="variables-card">
            <div className="variables-toolbar">
              <label className="filter-box">
                <span className="visually-hidden">Filter variables</span>
                <input
                  type="search"
                  placeholder="Filter by name or type"
                  value={query}
                  onChange={(event) => setQuery(event.currentTarget.value)}
                />
              </label>
              <span className="selection-count">
                {chosen.length > 0 &&
                  `${chosen.length} selected${hiddenChosen > 0 ? ` (${hiddenChosen} hidden by the filter)` : ''}`}
              </span>
              <button type="button" className="btn btn-secondary btn-small" disabled={!ready || chosen.length === 0} onClick={saveChosen}>
                Save to Computer
              </button>
              <button
                ref={deleteButton}
                type="button"
                className="btn btn-danger btn-small"
                disabled={!ready || chosen.length === 0}
                onClick={askDelete}
              >
                Delete
              </button>
            </div>

            {confirming && (
              <div
                className="setup-box setup-box-amber confirm-box"
                role="group"
                aria-label="Confirm deletion"
                onKeyDown={(event) => {
                  if (event.key === 'Escape') cancelDelete();
                }}
              >
                <p className="setup-confirm-text">{deleteQuestion(chosen.map((variable) => variable.name))}</p>
                <div className="button-row">
                  <button type="button" className="btn btn-danger" onClick={confirmDelete}>
                    {chosen.length === 1 ? 'Delete Variable' : `Delete ${chosen.length} Variables`}
                  </button>
                  <button ref={cancelButton} type="button" className="btn btn-secondary" onClick={cancelDelete}>
                    Cancel
                  </button>
                </div>
              </div>
            )}

            <div role="status" aria-live="polite" className="action-status">
              {activity ? <ActivityLine activity={activity} /> : outcome && <p className="action-outcome">{outcome}</p>}
            </div>
            {actionError && <ErrorPanel error={actionError} />}

            {listing.variables.length === 0 ? (
              <p className="empty-state">
                The calculator holds no variables. Send files from the Transfer screen and they show up here.
              </p>
            ) : rows.length === 0 ? (
              <p className="empty-state">{`No variables match "${query.trim()}".`}</p>
            ) : (
              <>
                <VariableTable rows={rows} selected={selected} onSelect={select} sort={sort} onSort={setSort} />
                <p className="table-count">
                  {rows.length === variables.length
                    ? plural(variables.length, 'variable')
                    : `${rows.length} of ${plural(variables.length, 'variable')} shown`}
                </p>
              </>
            )}
          </Card>
        </>
      )}

      {connected && (
        <Card title="Screen">
          {shot ? (
            <figure className="screenshot">
              <img
                src={`data:image/png;base64,${shot.png_base64}`}
                width={shot.width * 2}
                height={shot.height * 2}
                alt={`The calculator's screen, taken at ${shot.taken.toLocaleTimeString('en-US')}`}
              />
            </figure>
          ) : (
            <p className="screen-card-text">Capture what the calculator shows right now, and save it as an image.</p>
          )}
          {shotError && <ErrorPanel error={shotError} />}
          <div className="button-row">
            <button type="button" className="btn btn-secondary" onClick={shoot} disabled={loading || busy !== null}>
              {busy === 'screenshot' ? 'Taking Screenshot...' : 'Take Screenshot'}
            </button>
            {shot && (
              <button type="button" className="btn btn-primary" onClick={saveImage} disabled={busy !== null}>
                Save Image
              </button>
            )}
          </div>
          <p role="status" aria-live="polite" className="action-outcome">
            {shotOutcome}
          </p>
        </Card>
      )}
    </div>
  );
}
