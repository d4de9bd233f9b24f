import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkDriverStatus } from '../api';
import { OnboardingOverlay } from '../onboarding/OnboardingOverlay';
import { Dashboard } from '../screens/Dashboard';
import { Transfer } from '../screens/Transfer';
import { CALCULATOR, driver, installBackend, NO_CALCULATOR, type FakeBackend } from '../test-support/backend';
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
  },
} as const;

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backend = installBackend({ detect_calculator: CALCULATOR });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__CORVANE__;
});

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

describe.each(['windows', 'linux'] as const)('on %s', (platform) => {
  const expected = EXPECTED[platform];

  it('the one-click setup lists, confirms and installs in its words', async () => {
    backend.answer('check_driver_status', driver('WrongDriver', 'detail', platform));
    render(<Dashboard />);
    await flush();
    const panel = () => screen.getByTestId('driver-panel');
    expect(Array.from(panel().querySelectorAll('li'), (li) => li.textContent)).toEqual(expected.setupPoints);
    press('Fix Driver');
    expect(within(panel()).getByText(expected.confirm)).toBeTruthy();
    backend.hold('fix_driver');
    press('Install Driver');
    expect(within(panel()).getByText(expected.installing)).toBeTruthy();
  });

  it('Transfer and the welcome step word their advice for the platform of the last status', async () => {
    backend.answer('check_driver_status', driver('NoDevice', 'detail', platform));
    backend.answer('detect_calculator', NO_CALCULATOR);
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
