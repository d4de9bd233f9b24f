import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../test-support/backend';
import { useCalculatorActions, type ActionSteps } from './useCalculatorActions';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const BUSY =
  'The calculator rejected the deletion (DUSB error 0x0034). It is busy: go to the home screen (press [2nd] [quit]), then try again.';

/** Starts `action` through the hook; gives the promise of `run`. */
function start(
  view: { result: { current: ReturnType<typeof useCalculatorActions> } },
  action: (steps: ActionSteps) => Promise<string | null>,
  work: 'receiving' | 'deleting' | 'screenshot' = 'receiving',
  area: 'variables' | 'screenshot' = 'variables',
) {
  let ran!: Promise<boolean>;
  act(() => {
    ran = view.result.current.run(work, area, 'Action failed:', action);
  });
  return ran;
}

describe('useCalculatorActions', () => {
  it('is busy while an action runs, says each step, then tells its outcome in its own area only', async () => {
    const view = renderHook(() => useCalculatorActions());
    act(() => view.result.current.tell('screenshot', 'Screenshot saved to this computer.'));
    act(() => view.result.current.tell('variables', 'Deleted Str1.'));
    const received = deferred<void>();
    const saved = deferred<void>();
    const ran = start(view, async (steps) => {
      steps.say('Receiving Str1 (1 of 1)...');
      await received.promise;
      steps.switchTo('saving');
      steps.say('Choose where to save the file...');
      await saved.promise;
      return 'Saved 1 file to this computer.';
    });
    expect(view.result.current).toMatchObject({ busy: 'receiving', activity: 'Receiving Str1 (1 of 1)...' });
    expect(view.result.current.report('variables')).toEqual({ done: null, error: null });

    await act(async () => received.resolve());
    expect(view.result.current).toMatchObject({ busy: 'saving', activity: 'Choose where to save the file...' });
    await act(async () => saved.resolve());
    expect(await ran).toBe(true);
    expect(view.result.current).toMatchObject({ busy: null, activity: null });
    expect(view.result.current.report('variables')).toEqual({ done: 'Saved 1 file to this computer.', error: null });
    expect(view.result.current.report('screenshot').done).toBe('Screenshot saved to this computer.');
  });

  it('logs a failure, tells it classified, and keeps what was done before it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = renderHook(() => useCalculatorActions());
    const ran = start(
      view,
      async (steps) => {
        steps.doneSoFar('Deleted PRGM2 before the error.');
        throw BUSY;
      },
      'deleting',
    );
    await act(async () => {
      expect(await ran).toBe(true);
    });
    const report = view.result.current.report('variables');
    expect(report.done).toBe('Deleted PRGM2 before the error.');
    expect(report.error).toMatchObject({ title: 'Calculator busy', raw: BUSY });
    expect(log).toHaveBeenCalledWith('Action failed:', BUSY);
    expect(view.result.current.busy).toBeNull();
  });

  it('runs one action at a time, even when two start in the same moment', async () => {
    const view = renderHook(() => useCalculatorActions());
    const first = deferred<string | null>();
    const second = vi.fn(async () => 'second');
    let refused!: Promise<boolean>;
    act(() => {
      void view.result.current.run('screenshot', 'screenshot', 'x', () => first.promise);
      refused = view.result.current.run('deleting', 'variables', 'x', second);
    });
    expect(await refused).toBe(false);
    expect(second).not.toHaveBeenCalled();
    expect(view.result.current.busy).toBe('screenshot');

    await act(async () => first.resolve(null));
    await act(async () => {
      expect(await view.result.current.run('deleting', 'variables', 'x', second)).toBe(true);
    });
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('once the screen is gone, the action learns it and its end changes and logs nothing', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = renderHook(() => useCalculatorActions());
    const answer = deferred<void>();
    let stillThere: boolean | undefined;
    const ran = start(view, async (steps) => {
      await answer.promise;
      stillThere = steps.alive();
      throw BUSY;
    });
    view.unmount();
    answer.resolve();
    expect(await ran).toBe(false);
    expect(stillThere).toBe(false);
    expect(log).not.toHaveBeenCalled();
  });
});
