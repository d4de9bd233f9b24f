import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../test-support/backend';
import type { Timers } from './timers';
import { startTokenSync, TOKEN_SYNC_INTERVAL_MS } from './tokenSync';

/** Timers that only fire when told. */
function manualTimers() {
  const running = new Map<number, { callback: () => void; ms: number }>();
  let next = 0;
  const timers: Timers = {
    setInterval: (callback, ms) => {
      running.set(++next, { callback, ms });
      return next;
    },
    clearInterval: (id) => void running.delete(id as number),
  };
  return {
    timers,
    running,
    tick: () => {
      for (const { callback } of Array.from(running.values())) callback();
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(getToken: () => Promise<string | null | undefined>) {
  const clock = manualTimers();
  const login = vi.fn(async (_token: string) => ({ authenticated: true }));
  const report = vi.fn();
  const stop = startTokenSync({ getToken, login, timers: clock.timers, report });
  return { clock, login, report, stop };
}

describe('startTokenSync', () => {
  it('sends a token at once and then on every tick of a 50-second timer', async () => {
    let n = 0;
    const { clock, login } = setup(async () => `token-${++n}`);
    await settle();
    expect(login.mock.calls).toEqual([['token-1']]);
    expect([...clock.running.values()].map((timer) => timer.ms)).toEqual([TOKEN_SYNC_INTERVAL_MS]);

    clock.tick();
    clock.tick();
    await settle();
    expect(login.mock.calls).toEqual([['token-1'], ['token-2'], ['token-3']]);
  });

  it.each([null, undefined, ''])('skips login without a word when the SDK gives %j', async (token) => {
    const { login, report } = setup(async () => token);
    await settle();
    expect(login).not.toHaveBeenCalled();
    expect(report).not.toHaveBeenCalled();
  });

  it.each([
    ['the token request', (): Promise<string> => Promise.reject(new Error('offline')), null],
    ['login', async () => 'token', 'Invalid session token'],
  ])('reports a failure of %s and tries again on the next tick', async (_label, getToken, loginError) => {
    const { clock, login, report } = setup(getToken);
    if (loginError) login.mockRejectedValue(loginError);
    await settle();
    expect(report).toHaveBeenCalledTimes(1);
    clock.tick();
    await settle();
    expect(report).toHaveBeenCalledTimes(2);
  });

  it('does not send a token that arrives after it was stopped, and stops its timer', async () => {
    const pending = deferred<string>();
    const { clock, login, stop } = setup(() => pending.promise);
    stop();
    expect(clock.running.size).toBe(0);
    pending.resolve('late-token');
    await settle();
    expect(login).not.toHaveBeenCalled();
  });

  it('does not wait for a slow login before the next tick', async () => {
    const { clock, login } = setup(async () => 'token');
    login.mockImplementation(() => new Promise(() => {}));
    await settle();
    clock.tick();
    await settle();
    expect(login).toHaveBeenCalledTimes(2);
  });

  it('writes failures to the console by default', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const clock = manualTimers();
    const failure = new Error('token endpoint down');
    const stop = startTokenSync({ getToken: () => Promise.reject(failure), login: vi.fn(), timers: clock.timers });
    await settle();
    stop();
    expect(log).toHaveBeenCalledWith('Backend auth sync failed:', failure);
  });
});
