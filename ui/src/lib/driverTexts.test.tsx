import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkDriverStatus } from '../api';
import { OnboardingOverlay } from '../onboarding/OnboardingOverlay';
import { Dashboard } from '../screens/Dashboard';
import { Transfer } from '../screens/Transfer';
import { CALCULATOR, driver, installBackend, listed, NO_CALCULATOR, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { driverTexts } from './driverTexts';
import { classifyError } from './errors';

// What each platform's user reads about getting USB access working, as the screens show it.
const EXPECTED = {
  windows: {
    setupPoints: [
      'We will install the WinUSB driver for your TI-84 CE',
      'Windows will ask for administrator permission — choose Yes',
      'Your calculator will briefly disconnect and reconnect',
      'This only needs to be done once per computer',
    ],
    confirm: 'Ready to install the WinUSB driver. This requires administrator privileges. Continue?',
    installing: 'Installing WinUSB driver... If Windows asks for permission, choose Yes. This may take up to a minute.',
    transferNotice:
      'Connect your TI-84 CE via USB to begin a transfer. Make sure the WinUSB driver is installed (check the Dashboard).',
    welcomePoint: 'We set up the USB driver automatically',
    driverHint: 'The WinUSB driver is not set up. Open the Dashboard and run the one-click driver setup.',
    // The Dashboard's driver card: its title, its state titles, the setup's buttons and outcomes.
    card: 'USB Driver',
    titles: { Ready: 'Driver Ready', NotRequired: 'No Driver Needed', NoDevice: 'No Device' },
    wrong: [
      'Wrong Driver Installed',
      'Your calculator was detected but needs a one-time driver setup to enable file transfers.',
    ],
    unknown: 'Driver Status Unknown',
    checkFailed: 'Driver detection failed',
    setupTitle: 'One-Click Driver Setup',
    setupButton: 'Fix Driver',
    confirmButton: 'Install Driver',
    done: 'Driver installed successfully!',
    failed: 'Driver installation failed.',
    calculatorFound: 'Calculator found — its USB driver needs a one-time setup',
    calculatorWaiting: 'Waiting for the one-time driver setup',
  },
  linux: {
    setupPoints: [
      'We will allow your user account to use the TI-84 CE over USB',
      'Your system will ask for an administrator password',
      'Your calculator will briefly disconnect and reconnect',
      'This only needs to be done once per computer',
    ],
    confirm: 'Ready to set up USB access for your TI-84 CE. This requires administrator privileges. Continue?',
    installing: 'Setting up USB access... If your system asks for your password, enter it. This may take up to a minute.',
    transferNotice: 'Connect your TI-84 CE via USB to begin a transfer. Make sure USB access is set up (check the Dashboard).',
    welcomePoint: 'We set up USB access for you',
    driverHint: 'USB access is not set up. Open the Dashboard and run the one-click setup.',
    card: 'USB Access',
    titles: { Ready: 'Ready', NotRequired: 'No Setup Needed', NoDevice: 'Checking…' },
    wrong: ['Setup Needed', 'Your calculator was detected but needs a one-time USB access setup to enable file transfers.'],
    unknown: 'Checking…',
    checkFailed: 'USB access check failed',
    setupTitle: 'One-Click USB Access Setup',
    setupButton: 'Set Up USB Access',
    confirmButton: 'Set Up Now',
    done: 'USB access is set up!',
    failed: 'USB access setup failed.',
    calculatorFound: 'Calculator found — USB access needs a one-time setup',
    calculatorWaiting: 'Waiting for the one-time USB access setup',
  },
} as const;

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backend = installBackend({ detect_calculator: CALCULATOR, list_calculators: listed(1) });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.__CORVANE__;
});

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

describe.each(['windows', 'linux'] as const)('on %s', (platform) => {
  const expected = EXPECTED[platform];

  it('the one-click setup lists, confirms, installs and ends in its words', async () => {
    backend.answer('check_driver_status', driver('WrongDriver', 'detail', platform));
    backend.answer('detect_calculator', NO_CALCULATOR);
    render(<Dashboard />);
    await flush();
    const panel = () => screen.getByTestId('driver-panel');
    expect(screen.getByRole('heading', { name: expected.card })).toBeTruthy();
    const heading = expected.wrong.join('') + expected.setupTitle;
    expect(panel().textContent?.slice(0, heading.length)).toBe(heading);
    expect(Array.from(panel().querySelectorAll('li'), (li) => li.textContent)).toEqual(expected.setupPoints);
    // The calculator is on the bus, only not to be opened yet.
    expect(screen.getByTestId('calculator-panel').textContent).toBe(`Calculator Found${expected.calculatorWaiting}`);
    press(expected.setupButton);
    expect(within(panel()).getByText(expected.confirm)).toBeTruthy();
    const installs = backend.hold('fix_driver');
    press(expected.confirmButton);
    expect(within(panel()).getByText(expected.installing)).toBeTruthy();
    installs[0]!.resolve(driver('Ready', 'detail', platform));
    await flush();
    expect(within(panel()).getByText(expected.done)).toBeTruthy();

    backend.fail('fix_driver', 'Setup was cancelled.');
    cleanup();
    render(<Dashboard />);
    await flush();
    press(expected.setupButton);
    press(expected.confirmButton);
    await flush();
    expect(panel().textContent).toContain(`${expected.failed}Setup was cancelled.Try Again`);
  });

  it.each(['Ready', 'NotRequired', 'NoDevice'] as const)('the driver card titles %s in its words', async (state) => {
    backend.answer('check_driver_status', driver(state, 'What the back end says', platform));
    render(<Dashboard />);
    await flush();
    expect(screen.getByTestId('driver-panel').textContent).toBe(`${expected.titles[state]}What the back end says`);
  });

  it('a failed check, and no status yet once one has named the platform', async () => {
    backend.answer('check_driver_status', driver({ Error: 'inner' }, 'Driver check failed: outer', platform));
    render(<Dashboard />);
    await flush();
    expect(screen.getByTestId('driver-panel').textContent).toBe(`${expected.checkFailed}Driver check failed: outer`);

    cleanup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('check_driver_status', 'Driver check failed: boom');
    render(<Dashboard />);
    await flush();
    expect(screen.getByTestId('driver-panel').querySelector('.panel-title')?.textContent).toBe(expected.unknown);
  });

  it("the setup guide's connect step: a calculator that needs the setup first", async () => {
    backend.answer('check_driver_status', driver('WrongDriver', 'detail', platform));
    backend.answer('detect_calculator', NO_CALCULATOR);
    render(<OnboardingOverlay onFinish={() => {}} />);
    press('Get Started');
    await flush();
    expect(screen.getByText(expected.calculatorFound)).toBeTruthy();
    expect(screen.getByText(expected.setupTitle)).toBeTruthy();
    press(expected.setupButton);
    expect(screen.getByText(expected.confirm)).toBeTruthy();
  });

  it('Transfer and the welcome step word their advice for the platform of the last status', async () => {
    backend.answer('check_driver_status', driver('NoDevice', 'detail', platform));
    backend.answer('list_calculators', []);
    await checkDriverStatus();
    render(<Transfer />);
    await flush();
    expect(screen.getByText(expected.transferNotice)).toBeTruthy();
    cleanup();
    render(<OnboardingOverlay onFinish={() => {}} />);
    expect(screen.getByText(expected.welcomePoint)).toBeTruthy();
  });

  it('the classifier hints at the fix of this platform, and only for driver problems', () => {
    const denied = 'USB access was denied. The calculator driver may be missing or broken';
    expect(classifyError(denied, platform, true)).toMatchObject({ title: 'USB driver problem', hint: expected.driverHint });
    expect(classifyError('No calculator found', platform, true)).toEqual(classifyError('No calculator found', null, true));
  });
});

describe('before a status names the platform', () => {
  it.each([null, undefined, '', 'macos', 'Linux'])('%j reads as Windows', (platform) => {
    expect(driverTexts(platform)).toBe(driverTexts('windows'));
    expect(classifyError('wrong driver', platform ?? null, true).hint).toBe(EXPECTED.windows.driverHint);
  });

  it('the welcome step changes its words when the first status arrives', async () => {
    render(<OnboardingOverlay onFinish={() => {}} />);
    expect(screen.getByText(EXPECTED.windows.welcomePoint)).toBeTruthy();
    backend.answer('check_driver_status', driver('Ready', 'detail', 'linux'));
    await act(async () => {
      await checkDriverStatus();
    });
    expect(screen.getByText(EXPECTED.linux.welcomePoint)).toBeTruthy();
  });
});
