import { useRef, useState, type DragEvent } from 'react';
import { sendFile } from '../api';
import { useAlive } from '../hooks/useAlive';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { checkCalculatorFile, type FileKind } from '../lib/variableFile';
import { ProgressView } from './ProgressView';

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
  error?: FriendlyError | undefined;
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
 * Calculator files from this computer (variables, and Flash applications, which the list names as
 * such), chosen or dropped on the card: each is checked here,
 * then the good ones go out one after another through `send_file`. `locked` holds the card while an
 * app installation runs; `onBusyChange` tells the screen while this card is sending.
 */
export function SendFilesCard({
  locked,
  device,
  onBusyChange,
}: {
  locked: boolean;
  /** The calculator the files go to; the first when left out. */
  device?: string | undefined;
  onBusyChange: (busy: boolean) => void;
}) {
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [position, setPosition] = useState<Position | null>(null);
  const [reading, setReading] = useState(false);
  const [dragging, setDragging] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const alive = useAlive();
  const busy = reading || position !== null;
  const closed = locked || busy;

  const sendInTurn = async (queue: FileEntry[]) => {
    for (const [index, entry] of queue.entries()) {
      setPosition({ index: index + 1, total: queue.length, fileName: entry.fileName });
      let outcome: Partial<FileEntry>;
      try {
        await sendFile(entry.name ?? '', entry.data ?? [], device);
        outcome = { status: 'sent', error: undefined };
      } catch (failure) {
        outcome = { status: 'failed', error: classifyError(failure, knownDriverPlatform()) };
      }
      if (!alive.current) return;
      setEntries((all) => all.map((e) => (e.key === entry.key ? { ...e, ...outcome } : e)));
    }
    setPosition(null);
    onBusyChange(false);
  };

  const take = async (files: File[]) => {
    if (closed || files.length === 0) return;
    setReading(true);
    onBusyChange(true);
    const read = await Promise.all(files.map(readEntry));
    if (!alive.current) return;
    setReading(false);
    setEntries(read);
    const queue = read.filter((e) => e.status === 'waiting');
    if (queue.length === 0) onBusyChange(false);
    else await sendInTurn(queue);
  };

  const retryFailed = () => {
    if (closed) return;
    const queue = entries.filter((e) => e.status === 'failed');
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
        </div>
      ) : (
        <div className="files-sending">
          <p className="files-position" aria-live="polite">
            <span>{`File ${position.index} of ${position.total}`}</span>
            <span className="files-position-name">{position.fileName}</span>
          </p>
          <ProgressView key={`${position.index}/${position.total}`} />
          <p className="transfer-warning">Do not disconnect your calculator during the transfer.</p>
        </div>
      )}

      {position === null && !reading && entries.length > 0 && (
        <div className="files-summary">
          <p className="files-summary-title" role="status">
            {`${sent} of ${entries.length} ${entries.length === 1 ? 'file' : 'files'} arrived`}
          </p>
          <ul className="files-list">
            {entries.map((entry) => (
              <li key={entry.key} className={`files-row files-row-${entry.status}`}>
                <div className="files-row-head">
                  <span className="files-row-name">{entry.fileName}</span>
                  {entry.kind === 'application' && <span className="files-row-kind">{`Application ${entry.name}`}</span>}
                </div>
                {entry.status === 'sent' && <span className="files-row-status">Arrived</span>}
                {entry.status === 'rejected' && <span className="files-row-status">{`Not sent: ${entry.reason}`}</span>}
                {entry.status === 'failed' && entry.error && (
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
