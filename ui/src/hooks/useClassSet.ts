import { useCallback, useEffect, useRef, useState } from 'react';
import { onTransferProgress, type ConnectedCalculator, type DeviceResults } from '../api';
import {
  failedDevices,
  failRound,
  finishRound,
  newRun,
  startRound,
  takeProgress,
  type ClassSetRun,
} from '../lib/classSet';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError } from '../lib/errors';
import { useAlive } from './useAlive';

/** Sends the one thing to `devices` at once. */
export type SendToMany = (devices: string[]) => Promise<DeviceResults>;

export interface ClassSet {
  /** The latest run, kept after it ends until `clear`; null before any. */
  run: ClassSetRun | null;
  /**
   * A run on all of `calculators`. Resolves with how the round went (the rows' outcomes), or null
   * when it did not start (another round is under way) or the screen has gone meanwhile.
   */
  start(calculators: readonly ConnectedCalculator[], send: SendToMany): Promise<ClassSetRun | null>;
  /** Another round of the latest run, for the calculators that failed alone; resolves as `start`. */
  retryFailed(send: SendToMany): Promise<ClassSetRun | null>;
  clear(): void;
}

/**
 * One installation on several calculators at a time: each round sends once to every calculator it
 * asks, and while it runs the `transfer-progress` events fill the rows, each by its `device`.
 */
export function useClassSet(): ClassSet {
  const [run, setRun] = useState<ClassSetRun | null>(null);
  // Taken at once, not at the next render: two clicks in one moment start one round.
  const busy = useRef(false);
  const alive = useAlive();
  const running = run?.running === true;

  useEffect(() => {
    if (!running) return undefined;
    return onTransferProgress((event) => setRun((current) => current && takeProgress(current, event)));
  }, [running]);

  // The outcome is worked out on the round's first state as well as on the shown one: events
  // change only the rows' progress, never how they ended.
  const round = useCallback(
    async (first: ClassSetRun, devices: string[], send: SendToMany): Promise<ClassSetRun | null> => {
      if (busy.current || devices.length === 0) return null;
      busy.current = true;
      setRun(first);
      let end: (run: ClassSetRun) => ClassSetRun;
      try {
        const answer = await send(devices);
        end = (run) => finishRound(run, answer?.results ?? [], knownDriverPlatform());
      } catch (failure) {
        if (alive.current) console.error('Sending to several calculators failed:', failure);
        const error = classifyError(failure, knownDriverPlatform());
        end = (run) => failRound(run, error);
      } finally {
        busy.current = false;
      }
      if (!alive.current) return null;
      setRun((current) => current && end(current));
      return end(first);
    },
    [alive],
  );

  const start = useCallback<ClassSet['start']>(
    (calculators, send) => round(newRun(calculators), calculators.map((c) => c.device), send),
    [round],
  );

  const retryFailed = useCallback<ClassSet['retryFailed']>(
    async (send) => {
      if (!run || run.running) return null;
      const devices = failedDevices(run);
      return round(startRound(run, devices), devices, send);
    },
    [round, run],
  );

  const clear = useCallback(() => {
    if (!busy.current) setRun(null);
  }, []);

  return { run, start, retryFailed, clear };
}
