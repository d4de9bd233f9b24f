import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  checkDriverStatus,
  detectCalculator,
  listCalculators,
  type CalculatorInfo,
  type ConnectedCalculator,
  type DriverStatus,
} from '../api';
import { openable } from '../lib/classSet';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { startPoll } from '../lib/timers';

/**
 * What one look asks. The driver status is asked as well where a screen shows it: it also tells of
 * a calculator that is on the bus but cannot be opened before the one-time USB setup. "The
 * calculator" is `detect_calculator`, or `list_calculators` where the screen needs every one
 * (`PresenceOptions.source`).
 * - 'calculator': the calculator alone;
 * - 'both': both at once, and both answers or neither;
 * - 'driver-first': the driver status, taken as soon as it answers; then the calculator, and only
 *   after a driver answer (a failed driver check ends the look);
 * - 'driver': the driver status alone, for a screen that knows a calculator is connected and does
 *   not open it again (each look at the calculator opens it).
 */
export type Look = 'calculator' | 'both' | 'driver-first' | 'driver';

/** Which command looks for calculators: the first one (`detect_calculator`), or all (`list_calculators`). */
export type Source = 'detect' | 'list';

export interface PresenceOptions {
  /** False stops the watch; the answers so far stay. Default true. */
  enabled?: boolean;
  /** Look as soon as a watch starts (the default), or first after one interval. */
  immediate?: boolean;
  look?: Look;
  /** Default 'detect'. */
  source?: Source;
  /** A new value starts a new watch, as if the old one had been stopped and started again. */
  restartOn?: unknown;
  /** Each answer as it arrives, for screens that act on it (a calculator that turned up is read at once). */
  onCalculator?: (info: CalculatorInfo) => void;
  onCalculators?: (calculators: ConnectedCalculator[]) => void;
  onDriver?: (status: DriverStatus) => void;
}

export interface Presence {
  /** The latest answers, kept through failed looks; null before the first. */
  calculator: CalculatorInfo | null;
  /** With the source 'list': every calculator, in the bus's order. */
  calculators: ConnectedCalculator[] | null;
  driver: DriverStatus | null;
  /** The latest answer says a calculator is connected (one that can be opened, for the list). */
  found: boolean;
  /** Why the latest look failed, until a later one answers. The watch goes on regardless. */
  error: FriendlyError | null;
  /** Looks once more now, outside the interval; does nothing while the watch is stopped. */
  check: () => void;
}

type Answer = { calculator?: CalculatorInfo; calculators?: ConnectedCalculator[]; driver?: DriverStatus };

const askers: Record<Source, () => Promise<Answer>> = {
  detect: async () => ({ calculator: await detectCalculator() }),
  list: async () => ({ calculators: await listCalculators() }),
};

/** One look; `take` receives each answer and says false when the watch has stopped meanwhile. */
async function lookOnce(look: Look, source: Source, take: (answer: Answer) => boolean): Promise<void> {
  const askCalculator = askers[source];
  switch (look) {
    case 'calculator':
      take(await askCalculator());
      return;
    case 'both': {
      const [calculator, driver] = await Promise.all([askCalculator(), checkDriverStatus()]);
      take({ ...calculator, driver });
      return;
    }
    case 'driver-first':
      if (take({ driver: await checkDriverStatus() })) take(await askCalculator());
      return;
    case 'driver':
      take({ driver: await checkDriverStatus() });
  }
}

/**
 * Watches whether a calculator is there: a look every `pollMs` while enabled, until the component
 * goes. Answers that arrive after their watch stopped (the screen left, paused, or restarted) are
 * dropped; a failed look changes nothing but `error`.
 */
export function useCalculatorPresence(pollMs: number, options: PresenceOptions = {}): Presence {
  const { enabled = true, immediate = true, look = 'calculator', source = 'detect', restartOn } = options;
  const [answers, setAnswers] = useState<Omit<Presence, 'found' | 'check'>>({
    calculator: null,
    calculators: null,
    driver: null,
    error: null,
  });
  const callbacks = useRef(options);
  useLayoutEffect(() => {
    callbacks.current = options;
  });
  const lookNow = useRef<(() => void) | null>(null);

  useEffect(() => {
    if (!enabled) return undefined;
    let stopped = false;
    const take = (answer: Answer) => {
      if (stopped) return false;
      setAnswers((current) => ({
        calculator: answer.calculator ?? current.calculator,
        calculators: answer.calculators ?? current.calculators,
        driver: answer.driver ?? current.driver,
        error: null,
      }));
      if (answer.driver) callbacks.current.onDriver?.(answer.driver);
      if (answer.calculator) callbacks.current.onCalculator?.(answer.calculator);
      if (answer.calculators) callbacks.current.onCalculators?.(answer.calculators);
      return true;
    };
    const tick = () => {
      lookOnce(look, source, take).catch((failure: unknown) => {
        if (!stopped) setAnswers((current) => ({ ...current, error: classifyError(failure, knownDriverPlatform()) }));
      });
    };
    lookNow.current = tick;
    const stopPoll = startPoll(tick, pollMs, { immediate });
    return () => {
      stopped = true;
      lookNow.current = null;
      stopPoll();
    };
  }, [enabled, immediate, look, source, pollMs, restartOn]);

  const check = useCallback(() => lookNow.current?.(), []);
  const found =
    source === 'list' ? (answers.calculators ?? []).some(openable) : answers.calculator?.connected === true;
  return { ...answers, found, check };
}
