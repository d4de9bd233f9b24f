import { useRef, useState, type DragEvent } from 'react';
import { sendFile, sendFileToMany, type ConnectedCalculator } from '../api';
import { useAlive } from '../hooks/useAlive';
import { useClassSet } from '../hooks/useClassSet';
import { calculatorTitle, summaryLine } from '../lib/classSet';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { checkCalculatorFile, type FileKind } from '../lib/variableFile';
import { CalculatorRows, SharedStep } from './CalculatorRows';
import { ProgressView } from './ProgressView';

/** Where a file sent to several calculators was to go, and each of them it did not reach. */
interface Reach {
  asked: readonly ConnectedCalculator[];
  /** Its own reason for each, or null when the whole sending failed (the entry's `error`). */
  failedOn: ReadonlyArray<{ calculator: ConnectedCalculator; error: FriendlyError | null }>;
}

/** One file the user gave us, and what became of it. */
interface FileEntry {
  key: number;
  fileName: string;
  /** What the file holds, the name it goes out under and its bytes, when it passed the checks. */
  kind?: FileKind;
  name?: string;
  data?: Uint8Array;
  status: 'rejected' | 'waiting' | 'sent' | 'failed';
  reason?: string;
  /** Why sending failed (to several calculators: before it reached any). */
  error?: FriendlyError | undefined;
  /** Sent to several calculators at once. */
  reach?: Reach | undefined;
}

/** A file to send, and to which calculators: null for the one transfers go to. */
interface Delivery {
  entry: FileEntry;
  to: readonly ConnectedCalculator[] | null;
}

interface Position {
  index: number;
  total: number;
  fileName: string;
}

let nextKey = 0;

async function readEntry(file: File): Promise<FileEntry> {
  const key = nextKey++;
  let data: Uint8Array;
  try {
    data = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { key, fileName: file.name, status: 'rejected', reason: 'The file could not be read.' };
  }
  const check = checkCalculatorFile(data);
  if (!check.ok) return { key, fileName: file.name, status: 'rejected', reason: check.reason };
  return { key, fileName: file.name, kind: check.kind, name: check.name, data, status: 'waiting' };
}

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes('Files');

/**
 * How each calculator that files were sent to fared: done when every one of them arrived, failed
 * when one did not. In the order they were first asked.
 */
function calculatorOutcomes(entries: readonly FileEntry[]) {
  const outcomes = new Map<string, { status: 'done' | 'failed' }>();
  for (const { reach } of entries) {
    if (!reach) continue;
    const failed = new Set(reach.failedOn.map(({ calculator }) => calculator.device));
    for (const { device } of reach.asked) {
      const known = outcomes.get(device);
      if (failed.has(device)) outcomes.set(device, { status: 'failed' });
      else if (!known) outcomes.set(device, { status: 'done' });
    }
  }
  return [...outcomes.values()];
}

/** What became of a file sent to several calculators, below its name. */
function ReachStatus({ entry, reach }: { entry: FileEntry; reach: Reach }) {
  const arrived = reach.asked.length - reach.failedOn.length;
  const hints = new Set<string>();
  return (
    <span className="files-row-status">
      <span className="files-row-reach">
        {arrived === reach.asked.length
          ? `Arrived on all ${reach.asked.length} calculators`
          : `Arrived on ${arrived} of ${reach.asked.length} calculators`}
      </span>
      {entry.error ? (
        <>
          <span className="files-row-title">{`Failed: ${entry.error.title}`}</span>
          <span className="files-row-hint">{entry.error.hint}</span>
          {entry.error.raw !== '' && <span className="files-row-raw selectable">{entry.error.raw}</span>}
        </>
      ) : (
        reach.failedOn.length > 0 && (
          <span className="files-row-failures">
            {reach.failedOn.map(({ calculator, error }) => {
              // Each hint once: thirty calculators out of memory need one word of advice.
              const hint = error && !hints.has(error.hint) ? error.hint : null;
              if (hint) hints.add(hint);
              return (
                <span key={calculator.device} className="files-row-failure">
                  <span className="files-row-title">
                    {`Failed on ${calculatorTitle(calculator)}: ${error?.title ?? 'not sent'}`}
                  </span>
                  {hint && <span className="files-row-hint">{hint}</span>}
                  {error && error.raw !== '' && <span className="files-row-raw selectable">{error.raw}</span>}
                </span>
              );
            })}
          </span>
        )
      )}
    </span>
  );
}

/**
 * Calculator files from this computer (variables, and Flash applications, which the list names as
 * such), chosen or dropped on the card: each is checked here,
 * then the good ones go out one after another through `send_file`. With several calculators
 * connected they go to the one transfers go to, or, when so chosen, each to all of them at once
 * (a row per calculator while it goes; then, per file, where it did not arrive). `locked` holds the
 * card while an app installation runs; `onBusyChange` tells the screen while this card is sending.
 */
export function SendFilesCard({
  locked,
  device,
  calculators,
  onBusyChange,
}: {
  locked: boolean;
  /** The calculator the files go to; the first when left out. */
  device?: string | undefined;
  /** Every connected calculator while there are several, else null. */
  calculators: readonly ConnectedCalculator[] | null;
  onBusyChange: (busy: boolean) => void;
}) {
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [position, setPosition] = useState<Position | null>(null);
  const [reading, setReading] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [toAllChosen, setToAllChosen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const alive = useAlive();
  const classSet = useClassSet();
  const busy = reading || position !== null;
  const closed = locked || busy;
  const toAll = toAllChosen && calculators !== null;

  const sendOne = async ({ entry, to }: Delivery): Promise<Partial<FileEntry>> => {
    const name = entry.name ?? '';
    const data = entry.data ?? [];
    if (to === null) {
      try {
        await sendFile(name, data, device);
        return { status: 'sent', error: undefined };
      } catch (failure) {
        return { status: 'failed', error: classifyError(failure, knownDriverPlatform()) };
      }
    }
    const run = await classSet.start(to, (devices) => sendFileToMany(name, data, devices));
    // No run (it could not start): the file reached none of them.
    const failedOn = run
      ? run.rows.filter((row) => row.status === 'failed').map((row) => ({ calculator: row.calculator, error: row.error }))
      : to.map((calculator) => ({ calculator, error: null }));
    // A retry goes to fewer calculators than the first sending: the count stays that of the first.
    const asked = entry.reach?.asked ?? to;
    return {
      status: failedOn.length > 0 ? 'failed' : 'sent',
      error: run?.failure ?? undefined,
      reach: { asked, failedOn },
    };
  };

  const sendInTurn = async (queue: Delivery[]) => {
    for (const [index, delivery] of queue.entries()) {
      setPosition({ index: index + 1, total: queue.length, fileName: delivery.entry.fileName });
      const outcome = await sendOne(delivery);
      if (!alive.current) return;
      setEntries((all) => all.map((e) => (e.key === delivery.entry.key ? { ...e, ...outcome } : e)));
    }
    classSet.clear();
    setPosition(null);
    onBusyChange(false);
  };

  const take = async (files: File[]) => {
    if (closed || files.length === 0) return;
    const to = toAll ? calculators : null;
    setReading(true);
    onBusyChange(true);
    const read = await Promise.all(files.map(readEntry));
    if (!alive.current) return;
    setReading(false);
    setEntries(read);
    const queue = read.filter((e) => e.status === 'waiting').map((entry) => ({ entry, to }));
    if (queue.length === 0) onBusyChange(false);
    else await sendInTurn(queue);
  };

  // Each failed file again, to the calculators it did not reach.
  const retryFailed = () => {
    if (closed) return;
    const queue = entries
      .filter((e) => e.status === 'failed')
      .map((entry) => ({ entry, to: entry.reach ? entry.reach.failedOn.map(({ calculator }) => calculator) : null }));
    if (queue.length === 0) return;
    onBusyChange(true);
    setEntries((all) => all.map((e) => (e.status === 'failed' ? { ...e, status: 'waiting', error: undefined } : e)));
    void sendInTurn(queue);
  };

  const onDragOver = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = closed ? 'none' : 'copy';
    if (!closed) setDragging(true);
  };
  const onDragLeave = (event: DragEvent) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    void take(Array.from(event.dataTransfer?.files ?? []));
  };

  const sent = entries.filter((e) => e.status === 'sent').length;
  const failed = entries.filter((e) => e.status === 'failed').length;
  const sentToMany = entries.filter((e) => e.reach);
  const run = classSet.run;

  return (
    <section
      className={`card files-card${dragging ? ' drop-active' : ''}`}
      onDragOver={onDragOver}
      onDragEnter={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      data-testid="files-card"
    >
      <div className="card-title-row">
        <h2 className="card-title">Send Files from This Computer</h2>
      </div>

      {position === null ? (
        <div className="drop-zone">
          <p className="drop-zone-text">
            Drop calculator files here (.8xp, .8xv, .8ek and the like), or choose them on this computer.
          </p>
          <input
            ref={input}
            type="file"
            multiple
            className="visually-hidden"
            tabIndex={-1}
            aria-label="Calculator files"
            disabled={closed}
            onChange={(event) => {
              const files = Array.from(event.currentTarget.files ?? []);
              event.currentTarget.value = '';
              void take(files);
            }}
          />
          <button type="button" className="btn btn-secondary" disabled={closed} onClick={() => input.current?.click()}>
            Choose Files
          </button>
          {calculators !== null && (
            <label className="files-to-all">
              <input
                type="checkbox"
                checked={toAllChosen}
                disabled={closed}
                onChange={(event) => setToAllChosen(event.currentTarget.checked)}
              />
              <span>{`Send to all ${calculators.length} calculators`}</span>
            </label>
          )}
        </div>
      ) : (
        <div className="files-sending">
          <p className="files-position" aria-live="polite">
            <span>{`File ${position.index} of ${position.total}`}</span>
            <span className="files-position-name">{position.fileName}</span>
          </p>
          {run ? (
            <>
              {run.running && !run.rows.some((row) => row.status === 'sending') && <SharedStep progress={run.shared} />}
              <CalculatorRows rows={run.rows} words={{ done: 'Arrived', notDone: 'Not sent' }} />
              <p className="transfer-warning">Do not disconnect the calculators during the transfer.</p>
            </>
          ) : (
            <>
              <ProgressView key={`${position.index}/${position.total}`} />
              <p className="transfer-warning">Do not disconnect your calculator during the transfer.</p>
            </>
          )}
        </div>
      )}

      {position === null && !reading && entries.length > 0 && (
        <div className="files-summary">
          <p className="files-summary-title" role="status">
            {sentToMany.length > 0
              ? summaryLine(calculatorOutcomes(sentToMany), sentToMany.length === 1 ? 'received the file' : 'received every file')
              : `${sent} of ${entries.length} ${entries.length === 1 ? 'file' : 'files'} arrived`}
          </p>
          <ul className="files-list">
            {entries.map((entry) => (
              <li key={entry.key} className={`files-row files-row-${entry.status}`}>
                <div className="files-row-head">
                  <span className="files-row-name">{entry.fileName}</span>
                  {entry.kind === 'application' && <span className="files-row-kind">{`Application ${entry.name}`}</span>}
                </div>
                {entry.reach && entry.status !== 'waiting' && <ReachStatus entry={entry} reach={entry.reach} />}
                {entry.status === 'sent' && !entry.reach && <span className="files-row-status">Arrived</span>}
                {entry.status === 'rejected' && <span className="files-row-status">{`Not sent: ${entry.reason}`}</span>}
                {entry.status === 'failed' && !entry.reach && entry.error && (
                  <span className="files-row-status">
                    <span className="files-row-title">{`Failed: ${entry.error.title}`}</span>
                    <span className="files-row-hint">{entry.error.hint}</span>
                    {entry.error.raw !== '' && <span className="files-row-raw selectable">{entry.error.raw}</span>}
                  </span>
                )}
              </li>
            ))}
          </ul>
          {failed > 0 && (
            <button type="button" className="btn btn-primary" disabled={closed} onClick={retryFailed}>
              Retry Failed
            </button>
          )}
        </div>
      )}
    </section>
  );
}
