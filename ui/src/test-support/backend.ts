// A scriptable `window.__CORVANE__` for component tests: each command answers through a handler
// that a test can swap, every call is recorded, and events can be sent to the page's listeners.
import type { BridgeEvent, CorvaneBridge } from '../bridge';
import { forgetDriverPlatform } from '../lib/driverPlatform';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeBackend {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  count(cmd: string): number;
  /** Answers `cmd` with `value` from now on. */
  answer(cmd: string, value: unknown): void;
  /** Fails `cmd` with the plain string `text` from now on. */
  fail(cmd: string, text: string): void;
  /** The next calls of `cmd` wait; settle each through the returned list. */
  hold(cmd: string): Array<Deferred>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function installBackend(initial: Record<string, unknown> = {}): FakeBackend {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(message: BridgeEvent) => void>>();
  const calls: FakeBackend['calls'] = [];

  const backend: FakeBackend = {
    calls,
    count: (cmd) => calls.filter((call) => call.cmd === cmd).length,
    answer: (cmd, value) => handlers.set(cmd, () => structuredClone(value)),
    fail: (cmd, text) =>
      handlers.set(cmd, () => {
        throw text;
      }),
    hold(cmd) {
      const waiting: Array<Deferred> = [];
      handlers.set(cmd, () => {
        const next = deferred();
        waiting.push(next);
        return next.promise;
      });
      return waiting;
    },
    emit(event, payload) {
      for (const listener of Array.from(listeners.get(event) ?? [])) listener({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  for (const [cmd, value] of Object.entries(initial)) backend.answer(cmd, value);

  const api: CorvaneBridge = {
    invoke(name, args = {}) {
      calls.push({ cmd: name, args });
      const handler = handlers.get(name);
      if (!handler) return Promise.reject(`Unknown command "${name}"`);
      return new Promise((resolve) => resolve(handler(args)));
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(callback);
      return () => listeners.get(event)?.delete(callback);
    },
    fetch: () => Promise.reject('not in tests'),
  };
  window.__CORVANE__ = api;
  // A new back end has not named its platform yet.
  forgetDriverPlatform();
  return backend;
}

export const CALCULATOR = { connected: true, model: 'TI-84 Plus CE', calculator_id: '0A1B2C3D4E5F6071', os_version: '5.x' };
export const NO_CALCULATOR = { connected: false, model: '', calculator_id: '', os_version: '' };
export const driver = (state: unknown, detail = 'detail text', platform = 'windows') => ({ state, platform, detail });

/** What `get_calculator_info` answers for a calculator that said everything. */
export const DETAILS = {
  model: 'TI-84 Plus CE',
  product_name: 'TI-84 Plus CE Python',
  calculator_id: '0A1B2C3D4E5F6071',
  os_version: '5.8.2.0010',
  boot_version: '5.3.6.0014',
  hardware_version: 7,
  free_ram: 153000,
  free_archive: 3000000,
  battery_ok: true,
  exam_mode: false,
  python: true,
};

/**
 * What `list_calculators` answers for `count` calculators that can all be opened, on the ports 1-1,
 * 1-2, ...; `overrides` change single ones by index.
 */
export function listed(count: number, overrides: Record<number, object> = {}) {
  return Array.from({ length: count }, (_, index) => ({
    device: `1-${index + 1}`,
    calculator_id: `0A1B2C3D${(index + 1).toString(16).toUpperCase().padStart(2, '0')}`,
    model: 'TI-84 Plus CE',
    usb_access: 'Ready',
    ...overrides[index],
  }));
}
