import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CALCULATOR, driver, installBackend, NO_CALCULATOR, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { OnboardingOverlay } from './OnboardingOverlay';

let backend: FakeBackend;
const onFinish = vi.fn();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  onFinish.mockClear();
  backend = installBackend({ detect_calculator: NO_CALCULATOR, check_driver_status: driver('NoDevice') });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__CORVANE__;
});

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const rows = () =>
  Array.from(document.querySelectorAll('.checklist-row')).map((row) => ({
    done: row.getAttribute('data-done') === 'true',
    text: row.textContent,
  }));

async function openConnect() {
  render(<OnboardingOverlay onFinish={onFinish} />);
  press('Get Started');
  await flush();
}

describe('the welcome step', () => {
  it('shows the three points and finishes on "Skip for Now"', () => {
    render(<OnboardingOverlay onFinish={onFinish} />);
    for (const text of [
      'Connect your TI-84 Plus CE via USB',
      'We set up the USB driver automatically',
      'Transfer apps with one click',
    ]) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(backend.calls).toEqual([]);
    press('Skip for Now');
    expect(onFinish).toHaveBeenCalledTimes(1);
  });
});

describe('the connect step', () => {
  it.each([
    {
      label: 'nothing plugged in',
      calculator: NO_CALCULATOR,
      state: 'NoDevice',
      rows: [
        { done: false, text: 'Waiting for calculator...Use the charging cable that came with your calculator.' },
        { done: false, text: 'Checking USB driver...Checked automatically once the calculator is connected.' },
      ],
      next: "I'll Connect It Later",
    },
    {
      // A calculator that cannot be opened yet: found, with the one-time setup in place of the second row.
      label: 'a calculator that needs the one-time setup',
      calculator: NO_CALCULATOR,
      state: 'WrongDriver',
      rows: [{ done: false, text: 'Calculator found — its USB driver needs a one-time setupTI-84 Plus CE' }],
      next: "I'll Connect It Later",
    },
    {
      label: 'a calculator that opens but is on the wrong driver',
      calculator: CALCULATOR,
      state: 'WrongDriver',
      rows: [{ done: false, text: 'Calculator found — its USB driver needs a one-time setupTI-84 Plus CE' }],
      next: 'Continue',
    },
    {
      label: 'a ready calculator without a model name',
      calculator: { ...CALCULATOR, model: '' },
      state: 'Ready',
      rows: [
        { done: true, text: 'Calculator detectedTI-84 Plus CE' },
        { done: true, text: 'USB driver readyReady for transfers' },
      ],
      next: 'Continue',
    },
    {
      label: 'a system that needs no driver',
      calculator: { ...CALCULATOR, model: 'TI-84 Plus CE-T' },
      state: 'NotRequired',
      rows: [
        { done: true, text: 'Calculator detectedTI-84 Plus CE-T' },
        { done: true, text: 'USB driver readyReady for transfers' },
      ],
      next: 'Continue',
    },
    {
      label: 'a failed driver check',
      calculator: NO_CALCULATOR,
      state: { Error: 'SetupDi failed' },
      rows: [
        { done: false, text: 'Waiting for calculator...Use the charging cable that came with your calculator.' },
        { done: false, text: 'Checking USB driver...Checked automatically once the calculator is connected.' },
      ],
      next: "I'll Connect It Later",
    },
  ])('with $label', async ({ calculator, state, rows: expected, next }) => {
    backend.answer('detect_calculator', calculator);
    backend.answer('check_driver_status', driver(state));
    await openConnect();
    expect(rows()).toEqual(expected);
    press(next);
    expect(screen.getByText("You're All Set")).toBeTruthy();
    expect(onFinish).not.toHaveBeenCalled();
    press('Open Dashboard');
    expect(onFinish).toHaveBeenCalledTimes(1);
  });

  it('asks both at once and every 2 s; a half answer changes nothing', async () => {
    backend.answer('detect_calculator', CALCULATOR);
    backend.answer('check_driver_status', driver('Ready'));
    await openConnect();
    expect(backend.calls.map((call) => call.cmd)).toEqual(['detect_calculator', 'check_driver_status']);
    expect(rows().map((row) => row.done)).toEqual([true, true]);

    backend.answer('detect_calculator', NO_CALCULATOR);
    backend.fail('check_driver_status', 'Driver check failed: boom');
    vi.advanceTimersByTime(2000);
    await flush();
    expect(backend.count('detect_calculator')).toBe(2);
    expect(rows().map((row) => row.done)).toEqual([true, true]);

    backend.answer('check_driver_status', driver('NoDevice'));
    vi.advanceTimersByTime(2000);
    await flush();
    expect(rows().map((row) => row.done)).toEqual([false, false]);
  });

  it('stops asking when left, and drops answers that come back later', async () => {
    const pending = backend.hold('detect_calculator');
    backend.answer('check_driver_status', driver('Ready'));
    await openConnect();
    press('Back');
    pending[0]!.resolve(CALCULATOR);
    await flush();
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(backend.count('detect_calculator')).toBe(1);

    // Coming back shows no trace of the dropped answer.
    press('Get Started');
    expect(rows().map((row) => row.done)).toEqual([false, false]);
  });
});

describe('the one-time USB setup from the connect step', () => {
  const LINUX_WRONG = driver('WrongDriver', 'not allowed to open it', 'linux');
  const LINUX_READY = driver('Ready', 'accessible', 'linux');
  const setupStep = () => document.querySelector('[data-step]')?.getAttribute('data-step');

  async function startSetup() {
    backend.answer('detect_calculator', NO_CALCULATOR);
    backend.answer('check_driver_status', LINUX_WRONG);
    await openConnect();
    expect(screen.getByText('Calculator found — USB access needs a one-time setup')).toBeTruthy();
    press('Set Up USB Access');
    expect(setupStep()).toBe('confirm');
    const installs = backend.hold('fix_driver');
    press('Set Up Now');
    expect(setupStep()).toBe('installing');
    return installs;
  }

  it('checks again at once after the setup and goes on by itself once the calculator opens', async () => {
    const installs = await startSetup();
    // A poll during the setup still finds it closed: the progress stays.
    vi.advanceTimersByTime(2000);
    await flush();
    expect(setupStep()).toBe('installing');

    backend.answer('detect_calculator', CALCULATOR);
    backend.answer('check_driver_status', LINUX_READY);
    const checks = backend.count('detect_calculator');
    installs[0]!.resolve(LINUX_READY);
    await flush();
    expect(backend.count('detect_calculator')).toBe(checks + 1);
    expect(screen.getByText("You're All Set")).toBeTruthy();
    expect(onFinish).not.toHaveBeenCalled();
  });

  it('waits for the calculator to come back after the setup, then goes on', async () => {
    const installs = await startSetup();
    backend.answer('check_driver_status', driver('NoDevice', 'none', 'linux'));
    installs[0]!.resolve(LINUX_READY);
    await flush();
    expect(rows().map((row) => row.text)).toEqual([
      'Waiting for calculator...Use the charging cable that came with your calculator.',
      'Checking USB access...Checked automatically once the calculator is connected.',
    ]);

    backend.answer('detect_calculator', CALCULATOR);
    backend.answer('check_driver_status', LINUX_READY);
    vi.advanceTimersByTime(2000);
    await flush();
    expect(screen.getByText("You're All Set")).toBeTruthy();
  });

  it('a failed setup stays on the step with its error until "Try Again"', async () => {
    const installs = await startSetup();
    installs[0]!.reject('Driver installation needs administrator permission. Please try again and enter your password when asked.');
    await flush();
    expect(screen.getByText('USB access setup failed.')).toBeTruthy();
    expect(screen.getByText(/^Driver installation needs administrator permission\./)).toBeTruthy();
    vi.advanceTimersByTime(2000);
    await flush();
    expect(setupStep()).toBe('error');
    press('Try Again');
    expect(setupStep()).toBe('check');
    expect(screen.getByText('Connect Your Calculator')).toBeTruthy();
  });

  it('without a setup run here, a ready calculator waits for "Continue"', async () => {
    backend.answer('detect_calculator', CALCULATOR);
    backend.answer('check_driver_status', LINUX_READY);
    await openConnect();
    vi.advanceTimersByTime(4000);
    await flush();
    expect(rows().map((row) => row.text)).toEqual([
      'Calculator detectedTI-84 Plus CE',
      'USB access readyReady for transfers',
    ]);
    expect(screen.getByText('Connect Your Calculator')).toBeTruthy();
  });
});

describe('as a dialog', () => {
  it('is named by its step, holds the focus while open and gives it back when closed', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(<OnboardingOverlay onFinish={onFinish} />);
    const dialog = screen.getByRole('dialog', { name: 'Welcome to Corvane' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.contains(document.activeElement)).toBe(true);

    press('Get Started');
    await flush();
    expect(screen.getByRole('dialog', { name: 'Connect Your Calculator' }).contains(document.activeElement)).toBe(true);

    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
