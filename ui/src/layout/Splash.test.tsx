import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Splash } from './Splash';

const PROBLEM = "Can't reach the sign-in service. Check your internet connection.";

let online = true;
const chooseWithout = vi.fn();

beforeEach(() => {
  vi.useFakeTimers();
  online = true;
  chooseWithout.mockReset();
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function goOnline(value: boolean) {
  online = value;
  act(() => {
    window.dispatchEvent(new Event(value ? 'online' : 'offline'));
  });
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const problemShown = () => screen.queryByRole('alert')?.textContent?.includes(PROBLEM) ?? false;
const spinning = () => screen.queryByRole('status', { name: 'Loading' }) !== null;
const open = () => render(<Splash onUseWithoutSignIn={chooseWithout} />);

describe('the splash', () => {
  it('keeps waiting, and after 15 s stops its spinner and says that the sign-in service cannot be reached', () => {
    open();
    advance(14_999);
    expect(problemShown()).toBe(false);
    expect(spinning()).toBe(true);
    expect(screen.getByText('Starting Corvane...')).toBeTruthy();
    advance(1);
    expect(problemShown()).toBe(true);
    expect(spinning()).toBe(false);
    expect(screen.queryByText('Starting Corvane...')).toBeNull();
    goOnline(true);
    expect(problemShown()).toBe(true);
  });

  it('says so at once while the computer is offline, and no longer when it is back before 15 s', () => {
    open();
    goOnline(false);
    expect(problemShown()).toBe(true);
    expect(spinning()).toBe(false);
    advance(5_000);
    goOnline(true);
    expect(problemShown()).toBe(false);
    expect(spinning()).toBe(true);
    advance(10_000);
    expect(problemShown()).toBe(true);
  });

  it('says so at once when it starts offline', () => {
    online = false;
    open();
    expect(problemShown()).toBe(true);
  });

  it('reloads the page on Try Again, and hands over on Use Without Signing In', () => {
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location);
    open();
    expect(screen.queryByRole('button')).toBeNull();
    advance(15_000);
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(reload).toHaveBeenCalledOnce();
    expect(chooseWithout).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Use Without Signing In' }));
    expect(chooseWithout).toHaveBeenCalledOnce();
    expect(reload).toHaveBeenCalledOnce();
  });
});
