// Repeating timers, passed in so that the jobs built on them can be driven step by step in tests.

export interface Timers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export const browserTimers: Timers = {
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof globalThis.setInterval>),
};

/**
 * Runs `tick` every `intervalMs` (and once at once when `immediate`), until the returned function
 * is called. Each tick gets `stopped()`, which turns true at that moment, so that answers
 * arriving after the job was cancelled can be dropped.
 */
export function startPoll(
  tick: (stopped: () => boolean) => void,
  intervalMs: number,
  { immediate = true, timers = browserTimers }: { immediate?: boolean; timers?: Timers } = {},
): () => void {
  let stopped = false;
  const isStopped = () => stopped;
  if (immediate) tick(isStopped);
  const id = timers.setInterval(() => tick(isStopped), intervalMs);
  return () => {
    stopped = true;
    timers.clearInterval(id);
  };
}
