import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ONBOARDED_KEY, SHOW_ONBOARDING_EVENT } from '../lib/onboarding';
import { driver, installBackend, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { ADA, resetAuth, signOut } from '../test-support/sdk';
import { Settings } from './Settings';

vi.mock('@sdk', () => import('../test-support/sdk'));

let backend: FakeBackend;

beforeEach(() => {
  resetAuth({ isSignedIn: true });
  backend = installBackend({ check_driver_status: driver('Ready', 'WinUSB is bound', 'windows') });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
  delete window.__CORVANE__;
});

async function open() {
  render(<Settings />);
  await flush();
}

const dot = () => document.querySelector('[data-colour]')?.getAttribute('data-colour') ?? null;

describe('Account', () => {
  it('shows the profile and signs out through the SDK', async () => {
    resetAuth({ isSignedIn: true, user: { ...ADA, imageUrl: 'https://img.clerk.com/ada.png' } });
    await open();
    expect(screen.getByAltText('Avatar').getAttribute('src')).toBe('https://img.clerk.com/ada.png');
    expect(screen.getByText('Ada Lovelace')).toBeTruthy();
    expect(screen.getByText('ada@example.com')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign Out' }));
    expect(signOut).toHaveBeenCalledWith();
  });
});

describe('Driver Tools', () => {
  it.each([
    ['Ready', 'green', false],
    ['NoDevice', 'yellow', false],
    ['NotRequired', 'red', false],
    ['WrongDriver', 'red', true],
    [{ Error: 'boom' }, 'red', false],
  ])('%j shows a %s dot; "Fix Driver" offered: %s', async (state, colour, offered) => {
    backend.answer('check_driver_status', driver(state, 'Some detail', 'windows'));
    await open();
    expect(screen.getByText('windows - Some detail')).toBeTruthy();
    expect(dot()).toBe(colour);
    expect(screen.queryByRole('button', { name: 'Fix Driver' }) !== null).toBe(offered);
  });

  it.each([
    ['Ready', 'Driver status: ready for transfers'],
    ['NoDevice', 'Driver status: no calculator connected'],
    ['NotRequired', 'Driver status: not ready for transfers'],
  ])('%j: the dot says what its colour means', async (state, label) => {
    backend.answer('check_driver_status', driver(state, 'Some detail', 'linux'));
    await open();
    expect(screen.getByRole('img', { name: label }).getAttribute('title')).toBe(label);
  });

  it('keeps "Checking..." when the query fails, and says why in the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail('check_driver_status', 'Driver check failed: boom');
    await open();
    expect(screen.getByText('Checking...')).toBeTruthy();
    expect(dot()).toBeNull();
    expect(log).toHaveBeenCalledWith('Failed to load driver status:', 'Driver check failed: boom');
    expect(backend.count('check_driver_status')).toBe(1);
  });

  it('fixes the driver and shows the new status in green', async () => {
    backend.answer('check_driver_status', driver('WrongDriver', 'Bound to libusbK'));
    const fixes = backend.hold('fix_driver');
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Fix Driver' }));
    expect(screen.getByRole('button', { name: 'Installing...' })).toHaveProperty('disabled', true);
    fixes[0]!.resolve(driver('Ready', 'WinUSB is bound'));
    await flush();
    const message = screen.getByText('Driver installed successfully!');
    expect(message.classList.contains('succeeded')).toBe(true);
    expect(screen.getByText('windows - WinUSB is bound')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Fix Driver|Installing/ })).toBeNull();
  });

  it('reports a failed fix in red and offers the button again', async () => {
    backend.answer('check_driver_status', driver('WrongDriver'));
    backend.fail('fix_driver', 'Driver installation was cancelled.');
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Fix Driver' }));
    await flush();
    const message = screen.getByText('Driver fix failed: Driver installation was cancelled.');
    expect(message.classList.contains('failed')).toBe(true);
    expect(screen.getByRole('button', { name: 'Fix Driver' })).toHaveProperty('disabled', false);
  });
});

describe('About', () => {
  it('lists the facts and replays the setup guide', async () => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    const shown = vi.fn();
    window.addEventListener(SHOW_ONBOARDING_EVENT, shown);
    await open();
    expect(screen.getByText('1.0.0')).toBeTruthy();
    expect(screen.getByText('Production')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Replay Setup Guide' }));
    window.removeEventListener(SHOW_ONBOARDING_EVENT, shown);
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();
    expect(shown).toHaveBeenCalledTimes(1);
  });
});
