import { useCallback, useRef, useState } from 'react';
import { knownDriverPlatform } from '../lib/driverPlatform';
import { classifyError, type FriendlyError } from '../lib/errors';
import { useAlive } from './useAlive';

/** What the calculator is busy with for the Calculator screen; one thing at a time, since each opens the calculator. */
export type CalculatorWork = 'receiving' | 'deleting' | 'screenshot' | 'saving';

/** Where an action tells how it went: under the variables' buttons, or in the screenshot card. */
export type ActionArea = 'variables' | 'screenshot';

/** How the latest action of an area went: what was done (a sentence for the user), and what failed. */
export interface ActionReport {
  done: string | null;
  error: FriendlyError | null;
}

/** What a running action may say about itself. */
export interface ActionSteps {
  /** The line that says what runs now. */
  say(text: string): void;
  /** Another kind of work from here on (receiving, then saving). */
  switchTo(work: CalculatorWork): void;
  /** What to tell as done should a later step fail. */
  doneSoFar(text: string): void;
  /** False once the screen is gone: the action asks the calculator nothing more. */
  alive(): boolean;
}

export interface CalculatorActions {
  busy: CalculatorWork | null;
  activity: string | null;
  report(area: ActionArea): ActionReport;
  /** Tells `done` in `area` without running anything (null: nothing), and clears its error. */
  tell(area: ActionArea, done: string | null): void;
  /**
   * Runs `action` as `work`, unless another action runs. The area's report is cleared as it starts,
   * then tells what the action answered, or what it failed with (classified, and logged after
   * `failureLog`). True when it ran to its end with the screen still there.
   */
  run(
    work: CalculatorWork,
    area: ActionArea,
    failureLog: string,
    action: (steps: ActionSteps) => Promise<string | null>,
  ): Promise<boolean>;
}

const NOTHING: ActionReport = { done: null, error: null };

/** The Calculator screen's actions: one at a time, each with its busy state, its line and its report. */
export function useCalculatorActions(): CalculatorActions {
  const [busy, setBusy] = useState<CalculatorWork | null>(null);
  const [activity, setActivity] = useState<string | null>(null);
  const [reports, setReports] = useState<Partial<Record<ActionArea, ActionReport>>>({});
  // Taken at once, not at the next render: two clicks in one moment start one action.
  const running = useRef(false);
  const alive = useAlive();

  const put = useCallback(
    (area: ActionArea, report: ActionReport) => setReports((current) => ({ ...current, [area]: report })),
    [],
  );
  const tell = useCallback((area: ActionArea, done: string | null) => put(area, { done, error: null }), [put]);

  const run = useCallback<CalculatorActions['run']>(
    async (work, area, failureLog, action) => {
      if (running.current) return false;
      running.current = true;
      setBusy(work);
      tell(area, null);
      let soFar: string | null = null;
      const steps: ActionSteps = {
        say: setActivity,
        switchTo: setBusy,
        doneSoFar: (text) => {
          soFar = text;
        },
        alive: () => alive.current,
      };
      try {
        const done = await action(steps);
        if (!alive.current) return false;
        tell(area, done);
        return true;
      } catch (failure) {
        if (!alive.current) return false;
        console.error(failureLog, failure);
        put(area, { done: soFar, error: classifyError(failure, knownDriverPlatform()) });
        return true;
      } finally {
        running.current = false;
        if (alive.current) {
          setBusy(null);
          setActivity(null);
        }
      }
    },
    [alive, put, tell],
  );

  return { busy, activity, report: (area) => reports[area] ?? NOTHING, tell, run };
}
