import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Splash } from './Splash';

const PROBLEM = "Can't reach the sign-in service. Check your internet connection.";

let online = true;

beforeEach(() => {
  vi.useFakeTimers();
  online = true;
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

describe('the splash', () => {
  it('keeps waiting, and after 15 s also says that the sign-in service cannot be reached', () => {
    render(<Splash />);
    advance(14_999);
    expect(problemShown()).toBe(false);
    advance(1);
    expect(problemShown()).toBe(true);
    expect(screen.getByText('Starting Corvane...')).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy();
    goOnline(true);
    expect(problemShown()).toBe(true);
  });

  it('says so at once while the computer is offline, and no longer when it is back before 15 s', () => {
    render(<Splash />);
    goOnline(false);
    expect(problemShown()).toBe(true);
    advance(5_000);
    goOnline(true);
    expect(problemShown()).toBe(false);
    advance(10_000);
    expect(problemShown()).toBe(true);
  });

  it('says so at once when it starts offline', () => {
    online = false;
    render(<Splash />);
    expect(problemShown()).toBe(true);
  });

  it('reloads the page on Try Again', () => {
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location);
    render(<Splash />);
    advance(15_000);
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(reload).toHaveBeenCalledOnce();
  });
});
