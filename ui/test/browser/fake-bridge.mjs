// A scriptable stand-in for the back end's `window.__CORVANE__`, installed before the page's own
// scripts (page.addInitScript), and its remote control from the test (class Bridge).
//
// An answer for a command is one of
//   { value: X }                the call resolves with a copy of X
//   { error: 'text' }           the call rejects with the plain string
//   { defer: true }             the call waits until the test settles it (Bridge.settle)
//   { sequence: [a, b, ...] }   one answer per call, the last one repeating
// Every call is logged with its arguments and the page's clock (Date.now, which the test's fake
// clock drives).

export const CALCULATOR = Object.freeze({
  connected: true,
  model: 'TI-84 Plus CE',
  calculator_id: '0A1B2C3D4E5F6071',
  os_version: '5.8.2.0010',
});
/** What `get_calculator_info` answers for CALCULATOR: all is well. */
export const CALCULATOR_DETAILS = Object.freeze({
  model: 'TI-84 Plus CE',
  product_name: 'TI-84 Plus CE',
  calculator_id: '0A1B2C3D4E5F6071',
  os_version: '5.8.2.0010',
  boot_version: '5.3.6.0014',
  hardware_version: 7,
  free_ram: 153000,
  free_archive: 3000000,
  battery_ok: true,
  exam_mode: false,
  python: true,
});
/**
 * What `list_calculators` answers for `count` calculators on the ports 1-1, 1-2, ..., all of them
 * ready, with identities 0A1B2C3D01, 0A1B2C3D02, ... `overrides` change single ones by index.
 */
export function listed(count, overrides = {}) {
  return Array.from({ length: count }, (_, index) => ({
    device: `1-${index + 1}`,
    calculator_id: `0A1B2C3D${String(index + 1).padStart(2, '0')}`,
    model: 'TI-84 Plus CE',
    usb_access: 'Ready',
    ...overrides[index],
  }));
}
export const NO_CALCULATOR = Object.freeze({ connected: false, model: '', calculator_id: '', os_version: '' });
export const DRIVER_READY = Object.freeze({ state: 'Ready', platform: 'Windows', detail: 'WinUSB driver is installed' });
export const DRIVER_WRONG = Object.freeze({
  state: 'WrongDriver',
  platform: 'Windows',
  detail: 'The calculator uses the TI driver',
});
export const DRIVER_NO_DEVICE = Object.freeze({ state: 'NoDevice', platform: 'Windows', detail: 'No calculator found' });
export const DRIVER_NOT_REQUIRED = Object.freeze({
  state: 'NotRequired',
  platform: 'Linux',
  detail: 'No driver is needed on this system',
});
// What the Linux back end answers: the platform in its own lowercase spelling, and its sentences.
export const DRIVER_LINUX_READY = Object.freeze({
  state: 'Ready',
  platform: 'linux',
  detail: 'USB access is set up and the calculator is accessible.',
});
export const DRIVER_LINUX_WRONG = Object.freeze({
  state: 'WrongDriver',
  platform: 'linux',
  detail: 'TI-84 CE detected, but this user account is not allowed to open it. A one-time USB access setup is required.',
});
export const DRIVER_ERROR = Object.freeze({
  state: { Error: 'SetupDiGetClassDevs failed' },
  platform: 'Windows',
  detail: 'The driver could not be checked',
});

/** A calculator's contents as `list_variables` answers them: names in the calculator's UTF-8 form. */
export const LISTING = Object.freeze({
  variables: [
    { name: 'Str1', name_hex: '53747231', type: 4, type_name: 'String', size: 12, archived: false },
    { name: 'L₁', name_hex: '4CE28281', type: 1, type_name: 'List', size: 47, archived: false },
    { name: '[A]', name_hex: '5B415D', type: 2, type_name: 'Matrix', size: 101, archived: false },
    { name: 'QUILL', name_hex: '5155494C4C', type: 21, type_name: 'AppVar', size: 2310, archived: true },
    { name: 'PRGM2', name_hex: '5052474D32', type: 5, type_name: 'Program', size: 480, archived: false },
  ],
  free_ram: 153000,
  free_archive: 3000000,
});

export const DEFAULT_ANSWERS = Object.freeze({
  list_calculators: { value: listed(1) },
  detect_calculator: { value: CALCULATOR },
  get_calculator_info: { value: CALCULATOR_DETAILS },
  check_driver_status: { value: DRIVER_READY },
  fix_driver: { value: DRIVER_READY },
  login: { value: null },
  logout: { value: null },
  transfer_app: { value: null },
  send_file: { value: null },
  list_variables: { value: LISTING },
  delete_variable: { value: null },
});

/** Runs in the page before its scripts. Must stay self-contained (it is serialised). */
export function installFakeBridge(initialAnswers) {
  if (window.__fakeBridge) return;
  const answers = { ...initialAnswers };
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function next(name) {
    const plan = answers[name];
    if (plan && Array.isArray(plan.sequence)) {
      return plan.sequence.length > 1 ? plan.sequence.shift() : plan.sequence[0];
    }
    return plan;
  }

  const api = {
    invoke(name, args) {
      const call = { name: String(name), args: args === undefined ? {} : copy(args), at: Date.now() };
      calls.push(call);
      const plan = next(call.name);
      if (!plan) return Promise.reject(`Unknown command "${call.name}"`);
      if (plan.defer) {
        return new Promise((resolve, reject) => pending.push({ name: call.name, args: call.args, resolve, reject }));
      }
      if ('error' in plan) return Promise.reject(plan.error);
      return Promise.resolve(copy(plan.value));
    },
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (message) => callback(message);
      listeners.get(name).add(entry);
      return () => listeners.get(name)?.delete(entry);
    },
    fetch() {
      return Promise.reject('The test back end does not fetch');
    },
  };
  Object.defineProperty(window, '__CORVANE__', { value: Object.freeze(api) });

  window.__fakeBridge = {
    calls,
    answer(name, plan) {
      answers[name] = plan;
    },
    pendingCount(name) {
      return pending.filter((p) => name === undefined || p.name === name).length;
    },
    /** Settles the oldest waiting call of `name`; false when there is none. */
    settle(name, outcome) {
      const index = pending.findIndex((p) => p.name === name);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      if ('error' in outcome) call.reject(outcome.error);
      else call.resolve(copy(outcome.value));
      return true;
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    emit(event, payload) {
      for (const listener of Array.from(listeners.get(event) ?? [])) listener({ event, payload });
    },
  };
}

/** The test's handle on the fake back end of one page. */
export class Bridge {
  constructor(page) {
    this.page = page;
  }

  answer(name, plan) {
    return this.page.evaluate(([n, s]) => window.__fakeBridge.answer(n, s), [name, plan]);
  }

  /** The logged calls, all or of one command: [{ name, args, at }]. */
  calls(name) {
    return this.page.evaluate((n) => window.__fakeBridge.calls.filter((c) => n === undefined || c.name === n), name);
  }

  async count(name) {
    return (await this.calls(name)).length;
  }

  pendingCount(name) {
    return this.page.evaluate((n) => window.__fakeBridge.pendingCount(n), name);
  }

  /** Settles the oldest waiting call of `name` with { value } or { error }; throws when none waits. */
  async settle(name, outcome) {
    const done = await this.page.evaluate(([n, o]) => window.__fakeBridge.settle(n, o), [name, outcome]);
    if (!done) throw new Error(`no pending ${name} call to settle`);
  }

  listenerCount(event = 'transfer-progress') {
    return this.page.evaluate((e) => window.__fakeBridge.listenerCount(e), event);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
  }

  progress(stage, progress, message = `${stage}...`) {
    return this.emit('transfer-progress', { stage, progress, message });
  }
}
