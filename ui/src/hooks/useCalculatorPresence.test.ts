import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CALCULATOR, driver, installBackend, listed, NO_CALCULATOR, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { useCalculatorPresence, type Look, type PresenceOptions } from './useCalculatorPresence';

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backend = installBackend({ detect_calculator: NO_CALCULATOR, check_driver_status: driver('Ready') });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__CORVANE__;
});

const watch = (pollMs: number, options?: PresenceOptions) =>
  renderHook((props: PresenceOptions | undefined) => useCalculatorPresence(pollMs, props), { initialProps: options });

const wait = async (ms: number) => {
  vi.advanceTimersByTime(ms);
  await flush();
};
const commands = () => backend.calls.map((call) => call.cmd);

describe('the rhythm', () => {
  it.each([
    [true, [1, 1, 2, 3]],
    [false, [0, 0, 1, 2]],
  ])('immediate %s: looks at 0, 2999, 3000 and 6000 ms: %j', async (immediate, counts) => {
    watch(3000, { immediate });
    const seen: number[] = [];
    for (const ms of [0, 2999, 1, 3000]) {
      await wait(ms);
      seen.push(backend.count('detect_calculator'));
    }
    expect(seen).toEqual(counts);
  });

  it('stops with the component and drops the answer still on its way', async () => {
    const onCalculator = vi.fn();
    const pending = backend.hold('detect_calculator');
    const view = watch(2000, { onCalculator });
    view.unmount();
    pending[0]!.resolve(CALCULATOR);
    await wait(60_000);
    expect(backend.count('detect_calculator')).toBe(1);
    expect(onCalculator).not.toHaveBeenCalled();
  });

  it('pauses while disabled, and a restart drops the old watch and looks at once', async () => {
    const pending = backend.hold('detect_calculator');
    const view = watch(3000, { restartOn: 'idle' });
    view.rerender({ restartOn: 'success' });
    expect(backend.count('detect_calculator')).toBe(2);
    pending[0]!.resolve(CALCULATOR);
    await flush();
    expect(view.result.current.calculator).toBeNull();
    pending[1]!.resolve(NO_CALCULATOR);
    await flush();
    expect(view.result.current.calculator).toEqual(NO_CALCULATOR);

    backend.answer('detect_calculator', CALCULATOR);
    view.rerender({ restartOn: 'success', enabled: false });
    await wait(30_000);
    expect(backend.count('detect_calculator')).toBe(2);
    view.result.current.check();
    expect(backend.count('detect_calculator')).toBe(2);
    view.rerender({ restartOn: 'success', enabled: true });
    await flush();
    expect(view.result.current.found).toBe(true);
  });
});

describe('what it reports', () => {
  it('found, not found, and a failure that keeps the last answer until the next one', async () => {
    backend.answer('detect_calculator', CALCULATOR);
    const view = watch(3000);
    expect(view.result.current).toMatchObject({ calculator: null, found: false, error: null });
    await flush();
    expect(view.result.current).toMatchObject({ calculator: CALCULATOR, found: true, error: null });

    backend.fail('detect_calculator', 'The calculator disconnected or stopped responding.');
    await wait(3000);
    expect(view.result.current).toMatchObject({ calculator: CALCULATOR, found: true });
    expect(view.result.current.error?.title).toBe('Calculator not connected');

    backend.answer('detect_calculator', NO_CALCULATOR);
    await wait(3000);
    expect(view.result.current).toMatchObject({ calculator: NO_CALCULATOR, found: false, error: null });
  });

  it('"check" looks at once, between the ticks', async () => {
    const view = watch(5000, { immediate: false });
    backend.answer('detect_calculator', CALCULATOR);
    view.result.current.check();
    await flush();
    expect(backend.count('detect_calculator')).toBe(1);
    expect(view.result.current.found).toBe(true);
  });
});

describe('the driver status alongside', () => {
  it.each<[Look, string[]]>([
    ['calculator', ['detect_calculator']],
    ['both', ['detect_calculator', 'check_driver_status']],
    ['driver-first', ['check_driver_status', 'detect_calculator']],
    ['driver', ['check_driver_status']],
  ])('%s asks %j', async (look, asked) => {
    watch(2000, { look });
    await flush();
    expect(commands()).toEqual(asked);
  });

  it('"both" takes both answers or neither', async () => {
    const onCalculator = vi.fn();
    const view = watch(2000, { look: 'both', onCalculator });
    await flush();
    expect(view.result.current).toMatchObject({ calculator: NO_CALCULATOR, driver: driver('Ready') });

    backend.answer('detect_calculator', CALCULATOR);
    backend.fail('check_driver_status', 'Driver check failed: boom');
    await wait(2000);
    expect(view.result.current).toMatchObject({ calculator: NO_CALCULATOR, driver: driver('Ready') });
    expect(view.result.current.error).not.toBeNull();
    expect(onCalculator).toHaveBeenCalledTimes(1);
  });

  it('"driver-first" hands the driver over at once; a failed driver check or a stop ends the look', async () => {
    const onDriver = vi.fn();
    const onCalculator = vi.fn();
    const calculators = backend.hold('detect_calculator');
    const view = watch(5000, { look: 'driver-first', onDriver, onCalculator });
    await flush();
    expect(onDriver).toHaveBeenCalledWith(driver('Ready'));
    calculators[0]!.resolve(CALCULATOR);
    await flush();
    expect(onCalculator).toHaveBeenCalledWith(CALCULATOR);

    backend.fail('check_driver_status', 'Driver check failed: boom');
    await wait(5000);
    expect(backend.count('detect_calculator')).toBe(1);
    expect(onDriver).toHaveBeenCalledTimes(1);

    const drivers = backend.hold('check_driver_status');
    await wait(5000);
    view.unmount();
    drivers[0]!.resolve(driver('Ready'));
    await flush();
    expect(backend.count('detect_calculator')).toBe(1);
  });
});

describe('every calculator, by list', () => {
  it.each<[Look, string[]]>([
    ['calculator', ['list_calculators']],
    ['both', ['list_calculators', 'check_driver_status']],
    ['driver-first', ['check_driver_status', 'list_calculators']],
  ])('%s asks %j', async (look, asked) => {
    backend.answer('list_calculators', []);
    watch(2000, { look, source: 'list' });
    await flush();
    expect(commands()).toEqual(asked);
  });

  it('finds a calculator only when one on the list can be opened, and hands each list over', async () => {
    const onCalculators = vi.fn();
    const waiting = listed(2, { 0: { calculator_id: null, usb_access: 'WrongDriver' }, 1: { calculator_id: null } });
    backend.answer('list_calculators', waiting);
    const view = watch(3000, { source: 'list', onCalculators });
    await flush();
    expect(view.result.current).toMatchObject({ calculators: waiting, calculator: null, found: false });

    backend.answer('list_calculators', listed(2, { 0: { calculator_id: null, usb_access: 'WrongDriver' } }));
    await wait(3000);
    expect(view.result.current.found).toBe(true);
    expect(onCalculators).toHaveBeenCalledTimes(2);
    expect(backend.count('detect_calculator')).toBe(0);
  });
});
