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
      label: 'a calculator on the wrong driver',
      calculator: CALCULATOR,
      state: 'WrongDriver',
      rows: [
        { done: true, text: 'Calculator detectedTI-84 Plus CE' },
        { done: false, text: "Checking USB driver...We'll help you install the right driver from the Dashboard." },
      ],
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
