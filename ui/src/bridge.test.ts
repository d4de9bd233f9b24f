import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TransferProgress } from './api';
import { invoke, listen, type CorvaneBridge } from './bridge';

// The host's own bridge script, run against a fake of WebKit's message handlers, so these tests
// hold the page to the contract the host really offers rather than to a copy of it.
const hostBridgeSource = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), '../../src/main/bridge.js'),
  'utf8',
);

type Handler = (message: { cmd: string; args: unknown }) => unknown;

interface HostBridge {
  api: CorvaneBridge;
  emit: (event: string, payload: unknown) => void;
  posted: unknown[];
}

/** Runs bridge.js over a fake window whose back end answers through `handle`. Like the host, it puts
 * its key into the script and refuses messages without it. */
function hostBridge(handle: Handler): HostBridge {
  const posted: unknown[] = [];
  const key = 'key-of-this-page';
  const scratch: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        corvane: {
          // Like WebKit: postMessage returns a promise of the reply; a failure rejects with an Error.
          postMessage(text: string) {
            const { key: sentKey, ...message } = JSON.parse(text) as { key: string; cmd: string; args: unknown };
            if (sentKey !== key) return Promise.reject(new Error('This page may not call the Corvane back end'));
            posted.push(message);
            try {
              return Promise.resolve(handle(message));
            } catch (error) {
              return Promise.reject(new Error(String(error)));
            }
          },
        },
      },
    },
  };
  new Function('window', hostBridgeSource.replace('__CORVANE_BRIDGE_KEY__', key))(scratch);
  return {
    api: scratch.__CORVANE__ as CorvaneBridge,
    emit: scratch.__corvane_emit as HostBridge['emit'],
    posted,
  };
}

function install(api: CorvaneBridge | undefined) {
  if (api) window.__CORVANE__ = api;
  else delete window.__CORVANE__;
}

afterEach(() => {
  delete window.__CORVANE__;
});

describe('invoke', () => {
  it.each([
    { label: 'with arguments', args: { appId: 'calc-suite' }, sent: { appId: 'calc-suite' } },
    { label: 'without arguments', args: undefined, sent: {} },
  ])('sends the command name and arguments, $label, and resolves with the result', async ({ args, sent }) => {
    const result = { connected: true, model: 'TI-84 Plus CE', calculator_id: '0A1B2C3D4E', os_version: '5.x' };
    const host = hostBridge(() => result);
    install(host.api);

    await expect(invoke('detect_calculator', args)).resolves.toEqual(result);
    expect(host.posted).toEqual([{ cmd: 'detect_calculator', args: sent }]);
  });

  it.each([
    { label: 'falsy result', result: false },
    { label: 'string result', result: '0A1B2C3D4E' },
    { label: 'null result', result: null },
  ])('passes a $label through unchanged', async ({ result }) => {
    install(hostBridge(() => result).api);
    await expect(invoke('get_calculator_id')).resolves.toBe(result);
  });

  it('rejects with the back end error text as a plain string', async () => {
    install(
      hostBridge(({ cmd }) => {
        throw `Unknown command "${cmd}"`;
      }).api,
    );
    const error = await invoke('nothing').catch((e: unknown) => e);
    expect(error).toBe('Unknown command "nothing"');
  });

  it.each([
    { label: 'an Error', failure: () => Promise.reject(new Error('USB access denied')) },
    { label: 'an object with a message', failure: () => Promise.reject({ message: 'USB access denied' }) },
    {
      label: 'a synchronous throw',
      failure: () => {
        throw new Error('USB access denied');
      },
    },
  ])('turns $label from a bridge into a plain string rejection', async ({ failure }) => {
    install({ invoke: failure, listen: () => () => {}, fetch: failure } as unknown as CorvaneBridge);
    const pending = invoke('detect_calculator');
    expect(pending).toBeInstanceOf(Promise);
    await expect(pending).rejects.toBe('USB access denied');
  });

  it('runs each call separately when several overlap', async () => {
    const answers: Array<(value: unknown) => void> = [];
    install(hostBridge(() => new Promise((resolve) => answers.push(resolve))).api);
    const first = invoke('get_calculator_id');
    const second = invoke('get_auth_status');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!('second');
    answers[0]!('first');
    await expect(Promise.all([first, second])).resolves.toEqual(['first', 'second']);
  });
});

describe('listen', () => {
  it('delivers the payload of its own event until unlistened', () => {
    const host = hostBridge(() => null);
    install(host.api);
    const seen: TransferProgress[] = [];
    const unlisten = listen<TransferProgress>('transfer-progress', (payload) => seen.push(payload));

    const first = { stage: 'contents', progress: 0.5, message: 'Sending NOTES' };
    host.emit('transfer-progress', first);
    host.emit('something-else', { stage: 'x', progress: 1, message: 'ignored' });
    unlisten();
    host.emit('transfer-progress', { stage: 'done', progress: 1, message: 'late' });

    expect(seen).toEqual([first]);
  });

  it('keeps other listeners of the same event when one is removed', () => {
    const host = hostBridge(() => null);
    install(host.api);
    const a = vi.fn();
    const b = vi.fn();
    const unlistenA = listen('transfer-progress', a);
    listen('transfer-progress', b);
    unlistenA();
    host.emit('transfer-progress', { stage: 'contents', progress: 1, message: '' });
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });
});

describe('without the back end', () => {
  it('invoke rejects with a plain string saying so', async () => {
    install(undefined);
    const error = await invoke('detect_calculator').catch((e: unknown) => e);
    expect(error).toBe('The Corvane back end is not available');
  });

  it('listen returns a harmless no-op', () => {
    install(undefined);
    const callback = vi.fn();
    const unlisten = listen('transfer-progress', callback);
    expect(() => unlisten()).not.toThrow();
    expect(callback).not.toHaveBeenCalled();
  });
});

/** Runs bridge.js over a fake of WebView2's one channel (chrome.webview): the host reads the handler and the
 * number in front of each message and answers later, in any order, with a message of its own. */
function webView2Bridge() {
  const key = 'key-of-this-page';
  const listeners: Array<(event: { data: unknown }) => void> = [];
  const received: Array<{ handler: string; id: number; message: { key: string; cmd: string; args: unknown } }> = [];
  const scratch: Record<string, unknown> = {
    chrome: {
      webview: {
        postMessage(text: string) {
          const [handler, id, ...rest] = text.split('\n');
          received.push({ handler: handler!, id: Number(id), message: JSON.parse(rest.join('\n')) });
        },
        addEventListener(type: string, listener: (event: { data: unknown }) => void) {
          if (type === 'message') listeners.push(listener);
        },
      },
    },
  };
  new Function('window', hostBridgeSource.replace('__CORVANE_BRIDGE_KEY__', key))(scratch);
  const answer = (data: unknown) => listeners.forEach((listener) => listener({ data }));
  return { api: scratch.__CORVANE__ as CorvaneBridge, received, answer, key };
}

describe('over WebView2', () => {
  it('numbers each message, names its handler, and settles each call with its own answer', async () => {
    const host = webView2Bridge();
    install(host.api);
    const first = invoke('get_calculator_id');
    const second = invoke('transfer_app', { appId: 'calc-suite' });
    const fetched = host.api.fetch('https://api.example/apps', { method: 'GET' });
    expect(host.received.map(({ handler, id }) => [handler, id])).toEqual([
      ['corvane', 1],
      ['corvane', 2],
      ['corvane-fetch', 3],
    ]);
    expect(host.received[1]!.message).toEqual({ key: host.key, cmd: 'transfer_app', args: { appId: 'calc-suite' } });

    host.answer({ id: 99, ok: true, value: 'nobody asked' }); // no call of that number: ignored
    host.answer({ id: 3, ok: true, value: { status: 200 } });
    host.answer({ id: 2, ok: false, error: 'Transfer failed twice.' });
    host.answer({ id: 1, ok: true, value: '0A1B2C3D4E' });
    host.answer({ id: 1, ok: true, value: 'a second answer' }); // settled already: ignored

    await expect(first).resolves.toBe('0A1B2C3D4E');
    await expect(second.catch((e: unknown) => e)).resolves.toBe('Transfer failed twice.');
    await expect(fetched).resolves.toEqual({ status: 200 });
  });
});
