// The page side of the command bridge, injected into every page before its own scripts run.
//
//   window.__CORVANE__.invoke(name, args)  -> Promise: the command's JSON result, or rejects with the
//                                             command's error text as a plain string
//   window.__CORVANE__.listen(event, cb)   -> a function that removes the listener; cb({event, payload})
//   window.__CORVANE__.fetch(url, init)    -> Promise of {status, statusText, headers, body}: a request
//                                             made by the back end, for the addresses it allows
//
// The host delivers events by calling window.__corvane_emit(event, payload). Every message carries the
// key the host put into this script when it injected it (into our own page's top frame only), so that a
// frame of another origin cannot call the back end.
//
// The key must not reach anything the page's scripts can replace: this script runs before them and keeps
// what it needs (the message handlers' postMessage, JSON.stringify) as they are now, and it writes the
// key into the message text itself, so no object holding the key is ever handed to a function, a getter
// or a setter of the page's. Strict mode keeps its functions out of `caller`.
(() => {
  'use strict';
  if (window.__CORVANE__) return;
  const key = '__CORVANE_BRIDGE_KEY__';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const stringify = JSON.stringify;
  // WebView2 (Windows) has one channel, chrome.webview, and no reply to a message of its own: each message
  // goes out as "{handler}\n{id}\n{message}" and the host answers with a message {id, ok, value | error}
  // (src/main/posted_message.h).
  const channel = (() => {
    const view = !handlers && window.chrome && window.chrome.webview;
    if (!view || typeof view.postMessage !== 'function' || typeof view.addEventListener !== 'function') return null;
    const send = view.postMessage.bind(view);
    const pending = new Map();
    let next = 0;
    view.addEventListener('message', (event) => {
      const reply = event && event.data;
      if (!reply || typeof reply !== 'object' || !pending.has(reply.id)) return;
      const settle = pending.get(reply.id);
      pending.delete(reply.id);
      settle(reply);
    });
    return (handler) => (text) =>
      new Promise((resolve, reject) => {
        next += 1;
        pending.set(next, (reply) => (reply.ok ? resolve(reply.value) : reject(new Error(String(reply.error)))));
        send(handler + '\n' + next + '\n' + text);
      });
  })();
  const bind = (handler) => {
    if (channel) return channel(handler);
    const target = handlers && handlers[handler];
    return target && typeof target.postMessage === 'function' ? target.postMessage.bind(target) : null;
  };
  const senders = { corvane: bind('corvane'), 'corvane-fetch': bind('corvane-fetch') };
  const listeners = new Map();
  const asText = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  // `fields` is the JSON text of the message's other members, each "," + "name":value.
  const post = (handler, fields) => {
    const send = senders[handler];
    if (!send) return Promise.reject('The Corvane back end is not available');
    return send('{"key":"' + key + '"' + fields + '}').catch((error) => {
      throw asText(error);
    });
  };
  const member = (name, value) => {
    const text = stringify(value);
    return ',"' + name + '":' + (text === undefined ? 'null' : text);
  };
  const api = {
    invoke(name, args) {
      return post('corvane', member('cmd', String(name)) + member('args', args === undefined ? {} : args));
    },
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (message) => callback(message);
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      };
    },
    fetch(url, init) {
      const options = init || {};
      return post('corvane-fetch',
        member('url', String(url)) +
        member('method', options.method ? String(options.method) : 'GET') +
        member('headers', options.headers || {}) +
        member('body', options.body === undefined || options.body === null ? null : String(options.body)));
    },
  };
  Object.defineProperty(window, '__CORVANE__', { value: Object.freeze(api) });
  Object.defineProperty(window, '__corvane_emit', {
    value: (event, payload) => {
      const set = listeners.get(String(event));
      if (!set) return;
      for (const listener of Array.from(set)) {
        try {
          listener({ event: String(event), payload });
        } catch (error) {
          console.error('transfer-progress listener failed:', error);
        }
      }
    },
  });
})();
