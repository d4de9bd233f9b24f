// Shared set-up of the browser suites: Debian's chromium through playwright-core, the static server
// for the browser-test build (or the demo flavour's build), and one fresh context per test with the fake back end, the fake
// authentication SDK and a paused fake clock installed before the page runs.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Bridge, DEFAULT_ANSWERS, installFakeBridge } from './fake-bridge.mjs';
import { serve } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, '..', '..', 'dist-browser-test');
/** The demo flavour as `npm run build:demo` builds it: its own sign-in instead of the fake SDK. */
export const DEMO_DIST = join(here, '..', '..', 'dist-demo');
export const ARTIFACTS = join(here, 'artifacts');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The moment every test's page clock starts at. */
export const T0 = Date.parse('2026-03-02T09:00:00Z');

/** Starts the browser and the server of `dist` once for a suite file; `stop` ends both. */
export async function startSuite(dist = DIST) {
  const server = await serve(dist);
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
  return {
    server,
    browser,
    async stop() {
      await browser.close();
      await server.close();
    },
  };
}

export const USER = Object.freeze({
  imageUrl: '',
  firstName: 'Ada',
  fullName: 'Ada Lovelace',
  primaryEmailAddress: { emailAddress: 'ada@example.com' },
});

/** A profile image: a small filled circle. */
export const PROFILE_IMAGE =
  'data:image/svg+xml,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><circle cx="16" cy="16" r="16" fill="#e11d48"/></svg>');

/** The test's handle on the fake authentication SDK of one page. */
export class Auth {
  constructor(page) {
    this.page = page;
  }

  set(partial) {
    return this.page.evaluate((p) => window.__fakeAuth.set(p), partial);
  }

  /** { state, tokens, getTokenCalls, signOutCalls, provider, rendered } */
  get() {
    return this.page.evaluate(() => {
      const a = window.__fakeAuth;
      return JSON.parse(
        JSON.stringify({
          state: a.state,
          tokens: a.tokens,
          getTokenCalls: a.getTokenCalls,
          signOutCalls: a.signOutCalls,
          provider: a.provider,
          rendered: a.rendered,
        }),
      );
    });
  }

  releaseTokens() {
    return this.page.evaluate(() => window.__fakeAuth.releaseTokens());
  }
}

/**
 * Opens the page in a fresh context.
 *   path       where to load (default "/dashboard")
 *   auth       the SDK's initial state (default: loaded and signed in as USER)
 *   onboarded  the stored onboarding flag: a string, or null for none (default "1")
 *   answers    answers of the fake back end, over DEFAULT_ANSWERS
 *   initScript more JavaScript to run before the page's scripts
 * The page's clock is installed at T0 and paused at T0 + 1 s before the page loads: its timers fire
 * only through app.tick (page.clock.runFor).
 */
export async function openApp(suite, options = {}) {
  const { path = '/dashboard', auth = {}, onboarded = '1', answers = {}, initScript } = options;
  const context = await suite.browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  const consoleMessages = [];
  const pageErrors = [];
  page.on('console', (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => pageErrors.push(String(error)));

  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  await page.addInitScript(installFakeBridge, { ...DEFAULT_ANSWERS, ...answers });
  await page.addInitScript(
    ({ authInit, flag }) => {
      window.__fakeAuthInit = authInit;
      // Seeded once per context, so that a reload keeps what the page itself stored.
      if (!sessionStorage.getItem('__seeded')) {
        sessionStorage.setItem('__seeded', '1');
        if (flag === null) localStorage.removeItem('corvane_onboarded');
        else localStorage.setItem('corvane_onboarded', flag);
      }
    },
    { authInit: { isLoaded: true, isSignedIn: true, user: USER, ...auth }, flag: onboarded },
  );
  if (initScript) await page.addInitScript({ content: initScript });
  await page.goto(suite.server.url + path);

  const app = {
    context,
    page,
    bridge: new Bridge(page),
    auth: new Auth(page),
    consoleMessages,
    pageErrors,
    /** The page's path. */
    path: () => new URL(page.url()).pathname,
    /** The console lines (any level) whose text starts with `prefix`. */
    consoleStartingWith: (prefix) => consoleMessages.filter((m) => m.text.startsWith(prefix)),
    /** Advances the page's clock, firing due timers, and lets promises settle. */
    async tick(ms) {
      await page.clock.runFor(ms);
      await settle(page);
    },
    flag: () => page.evaluate(() => localStorage.getItem('corvane_onboarded')),
    async shot(name) {
      mkdirSync(ARTIFACTS, { recursive: true });
      // Finite animations (fade-in, slide-up, the fill's width) are run to their end first.
      await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true, animations: 'disabled' });
    },
    close: () => context.close(),
  };
  await settle(page);
  return app;
}

/** Lets pending promise callbacks and React commits run (real time, a few macrotasks). */
export async function settle(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        let rounds = 0;
        channel.port1.onmessage = () => (++rounds >= 5 ? resolve() : channel.port2.postMessage(0));
        channel.port2.postMessage(0);
      }),
  );
}

/** Retries `check` (which throws while not yet true) for up to `timeout` ms of real time. */
export async function until(check, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
  }
}

/** Waits until an element with exactly this visible text is shown (optionally inside `within`). */
export function shown(scope, text) {
  return scope.getByText(text, { exact: true }).first().waitFor({ state: 'visible', timeout: 5000 });
}

/** Waits until no element with exactly this text is visible. */
export function gone(scope, text) {
  return until(async () => {
    const visible = await scope.getByText(text, { exact: true }).filter({ visible: true }).count();
    if (visible > 0) throw new Error(`"${text}" is still shown`);
  });
}

/** Whether an element with exactly this text is visible right now. */
export async function isShown(scope, text) {
  return (await scope.getByText(text, { exact: true }).filter({ visible: true }).count()) > 0;
}

/** The whitespace-normalised text of the first element matching `locator`. */
export async function textOf(locator) {
  return (await locator.first().innerText()).replace(/\s+/g, ' ').trim();
}

const DOT_COLOURS = {
  'rgb(52, 211, 153)': 'green',
  'rgb(251, 191, 36)': 'yellow',
  'rgb(248, 113, 113)': 'red',
};

/** The status dots (10 px circles) inside `locator`, by colour name: ['green'], ... */
export function dots(locator) {
  return locator.evaluate((root, colours) => {
    const found = [];
    for (const element of root.querySelectorAll('*')) {
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      if (Math.round(box.width) !== 10 || Math.round(box.height) !== 10) continue;
      const colour = colours[style.backgroundColor];
      if (colour) found.push(colour);
    }
    return found;
  }, DOT_COLOURS);
}

/** The computed text colour of the first element with exactly this text, as a name when known. */
export async function colourOf(scope, text) {
  const colour = await scope.getByText(text, { exact: true }).first().evaluate((e) => getComputedStyle(e).color);
  return DOT_COLOURS[colour] ?? colour;
}
