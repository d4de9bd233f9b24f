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
  /** A run on all of `calculators`; does nothing while a round is under way. */
  start(calculators: readonly ConnectedCalculator[], send: SendToMany): void;
  /** Another round of the latest run, for the calculators that failed alone. */
  retryFailed(send: SendToMany): void;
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

  const round = useCallback(
    (first: ClassSetRun, devices: string[], send: SendToMany) => {
      if (busy.current || devices.length === 0) return;
      busy.current = true;
      setRun(first);
      send(devices)
        .then(
          (answer) => {
            if (alive.current) setRun((current) => current && finishRound(current, answer?.results ?? [], knownDriverPlatform()));
          },
          (failure: unknown) => {
            if (!alive.current) return;
            console.error('Installing on several calculators failed:', failure);
            setRun((current) => current && failRound(current, classifyError(failure, knownDriverPlatform())));
          },
        )
        .finally(() => {
          busy.current = false;
        });
    },
    [alive],
  );

  const start = useCallback<ClassSet['start']>(
    (calculators, send) => round(newRun(calculators), calculators.map((c) => c.device), send),
    [round],
  );

  const retryFailed = useCallback<ClassSet['retryFailed']>(
    (send) => {
      if (!run || run.running) return;
      const devices = failedDevices(run);
      round(startRound(run, devices), devices, send);
    },
    [round, run],
  );

  const clear = useCallback(() => {
    if (!busy.current) setRun(null);
  }, []);

  return { run, start, retryFailed, clear };
}
