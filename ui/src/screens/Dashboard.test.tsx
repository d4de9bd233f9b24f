import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CALCULATOR, DETAILS, driver, installBackend, listed, NO_CALCULATOR, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { calculatorLine } from './CalculatorPanel';
import { Dashboard } from './Dashboard';

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backend = installBackend({
    list_calculators: listed(1),
    detect_calculator: CALCULATOR,
    get_calculator_info: DETAILS,
    check_driver_status: driver('Ready', 'WinUSB is bound'),
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__CORVANE__;
});

const calculatorPanel = () => screen.getByTestId('calculator-panel');
const driverPanel = () => screen.getByTestId('driver-panel');
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const tick = async () => {
  vi.advanceTimersByTime(5000);
  await flush();
};

async function open() {
  const view = render(<Dashboard />);
  expect(calculatorPanel().dataset.state).toBe('loading');
  expect(driverPanel().dataset.state).toBe('loading');
  await flush();
  return view;
}

describe('calculatorLine', () => {
  it.each([
    [{ calculatorId: '0A1B2C3D4E5F6071', osVersion: '5.8.2.0010' }, 'ID: 0A1B2C3D4E5F | OS 5.8.2.0010'],
    [{ calculatorId: '0A1B2C', osVersion: '' }, 'ID: 0A1B2C'],
    [{ calculatorId: '', osVersion: '5.x' }, 'ID: ... | OS 5.x'],
    [{}, 'ID: ...'],
  ])('%j → %s', (fields, line) => {
    expect(calculatorLine(fields)).toBe(line);
  });
});

describe('refresh', () => {
  it('shows both answers after the placeholders, the calculator by what it says about itself', async () => {
    await open();
    expect(calculatorPanel().textContent).toBe('TI-84 Plus CE PythonID: 0A1B2C3D4E5F | OS 5.8.2.0010');
    expect(within(calculatorPanel()).getByText('TI-84 Plus CE Python')).toBeTruthy();
    expect(backend.calls.map((call) => call.cmd)).toEqual([
      'detect_calculator',
      'check_driver_status',
      'list_calculators',
      'get_calculator_info',
    ]);
    expect(driverPanel().textContent).toBe('Driver ReadyWinUSB is bound');
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeTruthy();
  });

  it('warns of exam mode and low batteries, and asks again on every refresh', async () => {
    backend.answer('get_calculator_info', { ...DETAILS, exam_mode: true, battery_ok: false });
    await open();
    expect(calculatorPanel().textContent).toBe(
      'TI-84 Plus CE PythonID: 0A1B2C3D4E5F | OS 5.8.2.0010' +
        'Exam mode is on: apps and programs cannot run until it is turned off' +
        'Replace the batteries soon',
    );
    backend.answer('get_calculator_info', { ...DETAILS, exam_mode: null, battery_ok: true });
    press('Refresh');
    await flush();
    expect(backend.count('get_calculator_info')).toBe(2);
    expect(calculatorPanel().textContent).toBe('TI-84 Plus CE PythonID: 0A1B2C3D4E5F | OS 5.8.2.0010');
  });

  it('shows what detection said when the calculator cannot be asked about itself, and asks no absent one', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.answer('get_calculator_info', { ...DETAILS, exam_mode: true });
    await open();
    backend.fail('get_calculator_info', 'Protocol error: the calculator did not answer.');
    press('Refresh');
    await flush();
    expect(calculatorPanel().textContent).toBe('TI-84 Plus CEID: 0A1B2C3D4E5F | OS 5.x');
    expect(calculatorPanel().dataset.state).toBe('connected');
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Calculator details unavailable:', 'Protocol error: the calculator did not answer.');

    backend.answer('detect_calculator', NO_CALCULATOR);
    press('Refresh');
    await flush();
    expect(calculatorPanel().dataset.state).toBe('disconnected');
    expect(backend.count('get_calculator_info')).toBe(2);
  });

  it('keeps the previous answers when either call fails, shows the classified error and retries', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open();
    backend.answer('detect_calculator', NO_CALCULATOR);
    backend.fail('check_driver_status', 'No calculator found');
    press('Refresh');
    expect(screen.getByRole('button', { name: 'Refreshing...' })).toHaveProperty('disabled', true);
    await flush();

    const panel = screen.getByTestId('error-panel');
    expect(within(panel).getByText('Calculator not connected')).toBeTruthy();
    expect(log).toHaveBeenCalledWith('Dashboard refresh failed:', 'No calculator found');
    // The calculator answer that did arrive is not stored either.
    expect(calculatorPanel().dataset.state).toBe('connected');
    expect(driverPanel().dataset.state).toBe('Ready');

    expect(within(panel).queryByText('No calculator found')).toBeNull();
    fireEvent.click(within(panel).getByRole('button', { name: 'Show details' }));
    expect(within(panel).getByText('No calculator found')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Hide details' }));
    expect(within(panel).queryByText('No calculator found')).toBeNull();

    backend.answer('check_driver_status', driver('NoDevice', 'Plug it in'));
    fireEvent.click(within(panel).getByRole('button', { name: 'Retry' }));
    // A refresh starts by clearing the error.
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(calculatorPanel().dataset.state).toBe('loading');
    await flush();
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(calculatorPanel().dataset.state).toBe('disconnected');
    expect(calculatorPanel().textContent).toBe('Not ConnectedConnect your TI-84 CE via USB');
  });

  it('shows a calculator that waits for the one-time setup as found, and follows the driver state', async () => {
    backend.answer('detect_calculator', NO_CALCULATOR);
    backend.answer('check_driver_status', driver('WrongDriver'));
    await open();
    expect(calculatorPanel().dataset.state).toBe('found');
    expect(calculatorPanel().textContent).toBe('Calculator FoundWaiting for the one-time driver setup');

    backend.answer('check_driver_status', driver('NoDevice'));
    await tick();
    expect(calculatorPanel().dataset.state).toBe('disconnected');
    backend.answer('check_driver_status', driver('WrongDriver'));
    await tick();
    expect(calculatorPanel().dataset.state).toBe('found');
  });

  it('shows a neutral driver panel when the first refresh failed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('check_driver_status', 'Driver check failed: boom');
    await open();
    expect(calculatorPanel().dataset.state).toBe('disconnected');
    expect(driverPanel().dataset.state).toBe('unknown');
  });
});

describe('the poll', () => {
  it('asks for the driver and the list every 5 s, and leaves the calculators alone while the list stays', async () => {
    await open();
    await tick();
    await tick();
    expect([backend.count('check_driver_status'), backend.count('list_calculators')]).toEqual([3, 3]);
    expect([backend.count('detect_calculator'), backend.count('get_calculator_info')]).toEqual([1, 1]);

    backend.answer('check_driver_status', driver('WrongDriver'));
    await tick();
    expect(driverPanel().dataset.state).toBe('WrongDriver');
    expect(calculatorPanel().dataset.state).toBe('connected');
  });

  it('runs a full refresh when the list changes: a calculator plugged in, unplugged, or one that changed', async () => {
    backend.answer('detect_calculator', NO_CALCULATOR);
    backend.answer('list_calculators', []);
    await open();
    await tick();
    expect(backend.count('detect_calculator')).toBe(1);
    expect(calculatorPanel().dataset.state).toBe('disconnected');

    backend.answer('detect_calculator', CALCULATOR);
    backend.answer('list_calculators', listed(1));
    const refreshes = backend.hold('check_driver_status');
    vi.advanceTimersByTime(5000);
    refreshes[0]!.resolve(driver('Ready'));
    await flush();
    expect(backend.count('detect_calculator')).toBe(2);
    expect(calculatorPanel().dataset.state).toBe('loading');
    refreshes[1]!.resolve(driver('Ready'));
    await flush();
    expect(calculatorPanel().dataset.state).toBe('connected');

    backend.answer('check_driver_status', driver('Ready'));
    for (const [list, detections] of [
      [listed(1), 2],
      [listed(1, { 0: { usb_access: 'WrongDriver', calculator_id: null } }), 3],
      [listed(2), 4],
      [listed(2), 4],
      [[], 5],
    ] as const) {
      backend.answer('list_calculators', list);
      await tick();
      await flush();
      expect(backend.count('detect_calculator')).toBe(detections);
    }
  });

  it('ends a tick at a failed driver query and stops with the screen', async () => {
    backend.answer('detect_calculator', NO_CALCULATOR);
    const view = await open();
    backend.fail('check_driver_status', 'Driver check failed: boom');
    await tick();
    expect(backend.count('detect_calculator')).toBe(1);
    expect(screen.queryByTestId('error-panel')).toBeNull();

    view.unmount();
    const calls = backend.calls.length;
    vi.advanceTimersByTime(60_000);
    await flush();
    expect(backend.calls.length).toBe(calls);
  });
});

describe('the driver panel', () => {
  it.each([
    ['Ready', 'Driver Ready', 'green'],
    ['NotRequired', 'No Driver Needed', 'yellow'],
    ['NoDevice', 'No Device', 'yellow'],
  ])('%s reads "%s" with a %s dot and the detail', async (state, title, colour) => {
    backend.answer('check_driver_status', driver(state, 'What the back end says'));
    await open();
    expect(driverPanel().textContent).toBe(`${title}What the back end says`);
    expect(driverPanel().querySelector('[data-colour]')?.getAttribute('data-colour')).toBe(colour);
  });

  it('shows the detail of a failed check, never the inner error', async () => {
    backend.answer('check_driver_status', driver({ Error: 'inner text' }, 'Driver check failed: outer'));
    await open();
    expect(driverPanel().textContent).toBe('Driver detection failedDriver check failed: outer');
  });

  it('walks the one-click setup: confirm, cancel, install, done and refresh', async () => {
    backend.answer('check_driver_status', driver('WrongDriver'));
    await open();
    expect(within(driverPanel()).getByText('Wrong Driver Installed')).toBeTruthy();
    expect(within(driverPanel()).getByText('One-Click Driver Setup')).toBeTruthy();

    press('Fix Driver');
    expect(screen.getByText(/^Ready to install the WinUSB driver\./)).toBeTruthy();
    press('Cancel');
    press('Fix Driver');

    const installs = backend.hold('fix_driver');
    press('Install Driver');
    expect(screen.getByText(/^Installing WinUSB driver\.\.\./)).toBeTruthy();
    expect(backend.count('check_driver_status')).toBe(1);
    installs[0]!.resolve(driver('Ready'));
    await flush();
    // Still the wrong driver after the refresh: the note stays.
    expect(backend.count('check_driver_status')).toBe(2);
    expect(within(driverPanel()).getByText('Driver installed successfully!')).toBeTruthy();

    backend.answer('check_driver_status', driver('Ready'));
    press('Refresh');
    await flush();
    backend.answer('check_driver_status', driver('WrongDriver'));
    press('Refresh');
    await flush();
    expect(within(driverPanel()).getByText('One-Click Driver Setup')).toBeTruthy();
  });

  it('keeps a failed installation and its text until "Try Again"', async () => {
    backend.answer('check_driver_status', driver('WrongDriver'));
    backend.fail('fix_driver', 'Driver installation was cancelled.');
    await open();
    press('Fix Driver');
    press('Install Driver');
    await flush();
    expect(within(driverPanel()).getByText('Driver installation failed.')).toBeTruthy();
    expect(within(driverPanel()).getByText('Driver installation was cancelled.')).toBeTruthy();
    expect(backend.count('check_driver_status')).toBe(1);

    await tick();
    expect(within(driverPanel()).getByText('Driver installation failed.')).toBeTruthy();
    press('Try Again');
    expect(within(driverPanel()).getByText('One-Click Driver Setup')).toBeTruthy();
  });
});

describe('several calculators', () => {
  it('counts them on the calculator card and shows a card for each, asking none about itself', async () => {
    backend.answer(
      'list_calculators',
      listed(3, { 1: { calculator_id: null, usb_access: 'WrongDriver' }, 2: { usb_access: { Error: 'open failed' } } }),
    );
    await open();
    expect(calculatorPanel().dataset.state).toBe('several');
    expect(calculatorPanel().textContent).toBe('3 Calculators Connected2 of 3 ready for transfers');
    expect(backend.count('get_calculator_info')).toBe(0);
    expect(screen.getAllByTestId('calculator-tile').map((tile) => tile.textContent)).toEqual([
      'ID 0A1B2C3D01USB port 1-1USB driver ready',
      'TI-84 Plus CEUSB port 1-2Waiting for the one-time driver setup',
      'ID 0A1B2C3D03USB port 1-3Driver detection failed: open failed',
    ]);
  });

  it('falls back to the one calculator as before when the list cannot be had', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.fail('list_calculators', 'USB task failed: stopped');
    await open();
    expect(calculatorPanel().textContent).toBe('TI-84 Plus CE PythonID: 0A1B2C3D4E5F | OS 5.8.2.0010');
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(screen.queryByText('Connected Calculators')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Calculator list unavailable:', 'USB task failed: stopped');
  });
});
