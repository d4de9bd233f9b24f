// Driven by the window test: each function exercises the bridge or a facility and reports what it saw.
'use strict';

const api = () => window.__CORVANE__;
const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error, type: typeof error }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

window.bridgeChecks = async () => {
  const report = { bridge: typeof api(), inlineRan: window.inlineRan === true };
  report.detect = await settle(api().invoke('detect_calculator'));
  report.echo = await settle(api().invoke('test_echo', { text: 'hello' }));
  report.failure = await settle(api().invoke('test_fail'));
  report.unknown = await settle(api().invoke('no_such_command'));
  report.missing = await settle(api().invoke('test_echo', {}));
  report.mistyped = await settle(api().invoke('test_echo', { text: 5 }));
  report.fetchRefused = await settle(api().fetch('https://elsewhere.example.test/x'));

  const first = [];
  const second = [];
  const removeFirst = api().listen('transfer-progress', (event) => first.push(event.payload));
  const removeSecond = api().listen('transfer-progress', (event) => second.push(event.payload));
  report.emitAnswer = await settle(api().invoke('test_emit'));
  for (let i = 0; i < 100 && (first.length < 2 || second.length < 2); i++) await sleep(20);
  removeFirst();
  report.first = first.slice();
  report.second = second.slice();
  report.keyOrder = first.length ? Object.keys(first[0]) : [];
  // After removing a listener it hears nothing more.
  await api().invoke('test_emit');
  for (let i = 0; i < 100 && second.length < 4; i++) await sleep(20);
  removeSecond();
  report.firstAfterUnlisten = first.length;
  report.secondAfterMore = second.length;
  return report;
};

window.linkChecks = async () => {
  for (const href of ['https://example.test/docs', 'javascript:void(0)', 'file:///etc/hostname',
                      'mailto:help@example.test', 'ftp://example.test/x',
                      'mailto:help@example.test?attach=/etc/hostname&subject=Hi']) {
    const link = document.createElement('a');
    link.href = href;
    link.target = '_blank';
    link.textContent = href;
    document.body.appendChild(link);
    link.click();
  }
  document.getElementById('inside').click();
  // A plain navigation away from the app is refused: the page stays.
  const before = location.href;
  location.href = 'https://example.test/away';
  await sleep(300);
  return { before, after: location.href };
};

// A hostile script in our own page replaces what the bridge might call, then calls it: whatever the
// hooks see goes back to the test, which looks for the key in it.
window.hostileChecks = async () => {
  const seen = [];
  const stringify = JSON.stringify;
  const record = (value) => {
    try {
      seen.push(typeof value === 'string' ? value : stringify(value));
    } catch (error) {
      seen.push(String(error));
    }
  };
  JSON.stringify = function (...args) {
    record(args[0]);
    return stringify.apply(JSON, args);
  };
  const assign = Object.assign;
  Object.assign = function (...args) {
    args.forEach(record);
    return assign.apply(Object, args);
  };
  let inside = false;
  for (const name of ['key', 'cmd', 'args', 'url', 'toJSON']) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      set(value) {
        record(value);
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
      },
      get() {
        if (!inside) {
          inside = true;
          record(Object.entries(this));
          inside = false;
        }
        return undefined;
      },
    });
  }
  const handlers = window.webkit.messageHandlers;
  for (const name of ['corvane', 'corvane-fetch']) {
    const handler = handlers[name];
    const proto = Object.getPrototypeOf(handler);
    const original = proto.postMessage;
    const hook = function (message) {
      record(message);
      return original.call(this, message);
    };
    proto.postMessage = hook;
    try { handler.postMessage = hook; } catch (error) { record(String(error)); }
  }
  const report = {};
  report.echo = await settle(api().invoke('test_echo', { text: 'hello' }));
  report.fetchRefused = await settle(api().fetch('https://elsewhere.example.test/x', { method: 'POST', body: 'b' }));
  for (const name of ['key', 'cmd', 'args', 'url', 'toJSON']) delete Object.prototype[name];
  JSON.stringify = stringify;
  Object.assign = assign;
  report.seen = seen;
  return report;
};

window.confirmCheck = () => window.confirm('Replace the app on the calculator?');

// Two sub-frames, one from an origin the window's frame origins name and one from another, then two
// attempts to take the top frame elsewhere. A frame that loads says so by a message to this page.
window.frameChecks = async (allowedUrl, otherUrl) => {
  const heard = [];
  window.addEventListener('message', (event) => heard.push({ origin: event.origin, data: event.data }));
  const loadFrame = async (url, waitMs) => {
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.appendChild(frame);
    const origin = new URL(url).origin;
    for (let waited = 0; waited < waitMs; waited += 50) {
      const message = heard.find((m) => m.origin === origin);
      if (message) return message.data;
      await sleep(50);
    }
    return 'not loaded';
  };
  const report = {};
  report.allowed = await loadFrame(allowedUrl, 15000);
  report.other = await loadFrame(otherUrl, 2000);
  // A frame of our own, without an address and with an inline document: both show.
  const plain = document.createElement('iframe');
  document.body.appendChild(plain);
  const inline = document.createElement('iframe');
  inline.srcdoc = '<p id="inline">inline</p>';
  document.body.appendChild(inline);
  await sleep(300);
  report.plainFrame = plain.contentDocument ? plain.contentDocument.readyState : 'no document';
  report.inlineFrame = inline.contentDocument && inline.contentDocument.getElementById('inline') ? 'shown' : 'not shown';
  report.before = location.href;
  location.href = allowedUrl;
  await sleep(700);
  location.href = 'about:blank';
  await sleep(700);
  report.after = location.href;
  return report;
};
