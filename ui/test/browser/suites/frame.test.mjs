// The frame: start-up states, the splash when the sign-in service cannot be reached, the sign-in
// view, routes, the token sync with the back end, signing out, and the sidebar's user block.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { isShown, openApp, PROFILE_IMAGE, shown, startSuite, textOf, until, USER } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options) {
  const app = await openApp(suite, options);
  t.after(() => app.close());
  return app;
}

/** The redirect replaced the history entry: Back leaves the page instead of returning to the old path. */
async function backLeavesTheApp(page) {
  await page.goBack();
  assert.equal(page.url(), 'about:blank');
}

const SIGNED_OUT = { isLoaded: true, isSignedIn: false, user: null };
const NOT_LOADED = { isLoaded: false, isSignedIn: false, user: null };

describe('start-up', () => {
  test('signed out: the splash until the SDK has loaded, then the sign-in view at /login and one logout', async (t) => {
    const app = await open(t, { path: '/dashboard', auth: NOT_LOADED });
    const { page, bridge } = app;
    await page.getByTestId('splash').waitFor();
    await shown(page, 'Starting Corvane...');
    await app.shot('splash');
    await app.tick(10_000);
    assert.ok(await page.getByTestId('splash').isVisible(), 'the splash stays while the SDK loads');
    assert.equal(await bridge.count('logout'), 0, 'no logout before the SDK has loaded');
    assert.equal(await bridge.count('login'), 0);

    await app.auth.set({ isLoaded: true });
    await page.getByTestId('sign-in').waitFor();
    assert.equal(await page.getByTestId('splash').count(), 0);
    await until(() => assert.equal(app.path(), '/login'));
    for (const text of ['Corvane', 'TI-84 CAS Desktop Companion', 'Sign In', 'Sign Up', 'Corvane v1.0.0']) {
      await shown(page, text);
    }
    await app.shot('sign-in');

    await app.tick(120_000);
    assert.equal(await bridge.count('logout'), 1, 'exactly one logout');
    assert.deepEqual((await bridge.calls('logout'))[0].args, {});
    assert.equal(await bridge.count('login'), 0);
    assert.equal((await app.auth.get()).getTokenCalls, 0);
  });

  test('a failing logout is ignored', async (t) => {
    const app = await open(t, { path: '/login', auth: SIGNED_OUT, answers: { logout: { error: 'Not signed in' } } });
    await app.page.getByTestId('sign-in').waitFor();
    await until(async () => assert.equal(await app.bridge.count('logout'), 1));
    assert.deepEqual(app.pageErrors, []);
  });

  test('the provider gets the publishable key of config/app.json and nothing else', async (t) => {
    const app = await open(t, { auth: NOT_LOADED });
    const config = JSON.parse(readFileSync(new URL('../../../../config/app.json', import.meta.url), 'utf8'));
    const { provider } = await app.auth.get();
    assert.deepEqual(provider, { publishableKey: config.clerkPublishableKey });
    assert.equal(provider.publishableKey.length, 42);
  });

  for (const path of ['/', '/dashboard', '/settings', '/no/such/place']) {
    test(`signed out, ${path} redirects to /login`, async (t) => {
      const app = await open(t, { path, auth: SIGNED_OUT });
      await app.page.getByTestId('sign-in').waitFor();
      await until(() => assert.equal(app.path(), '/login'));
      await backLeavesTheApp(app.page);
    });
  }

  for (const path of ['/', '/login', '/elsewhere', '/transfer/extra']) {
    test(`signed in, ${path} ends at /dashboard and Back does not return to it`, async (t) => {
      const app = await open(t, { path });
      await until(() => assert.equal(app.path(), '/dashboard'));
      await shown(app.page, 'Available Apps');
      await backLeavesTheApp(app.page);
    });
  }

  for (const path of ['/dashboard', '/calculator', '/transfer', '/settings']) {
    test(`signed in, ${path} shows its own screen`, async (t) => {
      const app = await open(t, { path });
      const heading = {
        '/dashboard': 'Available Apps',
        '/calculator': 'Variables',
        '/transfer': 'Select App to Transfer',
        '/settings': 'Driver Tools',
      };
      await shown(app.page, heading[path]);
      assert.equal(app.path(), path);
    });
  }
});

describe('splash when the sign-in service cannot be reached', () => {
  const PROBLEM = "Can't reach the sign-in service. Check your internet connection.";

  test('after 15 s without the SDK its spinner stops and it says so, and Try Again reloads the page', async (t) => {
    const app = await open(t, { auth: NOT_LOADED });
    const { page } = app;
    await page.getByTestId('splash').waitFor();
    await app.tick(14_900);
    assert.equal(await isShown(page, PROBLEM), false);
    assert.ok(await page.getByTestId('splash').getByRole('status').isVisible(), 'the spinner turns while it waits');
    await app.tick(100);
    await shown(page, PROBLEM);
    assert.equal(await page.getByTestId('splash').getByRole('status').count(), 0, 'the spinner has stopped');
    assert.equal(await isShown(page, 'Starting Corvane...'), false);
    await shown(page, 'Use Without Signing In');
    await app.shot('splash-unreachable');

    await page.evaluate(() => (window.__beforeReload = true));
    await page.getByRole('button', { name: 'Try Again', exact: true }).click();
    await until(async () => assert.equal(await page.evaluate(() => window.__beforeReload), undefined));
    await page.getByTestId('splash').waitFor();
    assert.equal(await isShown(page, PROBLEM), false, 'the reloaded page waits its 15 s afresh');

    await app.auth.set({ isLoaded: true });
    await page.getByTestId('sign-in').waitFor();
    assert.equal(await isShown(page, PROBLEM), false);
  });

  test('while the computer is offline it says so at once', async (t) => {
    const app = await open(t, { auth: NOT_LOADED });
    const { page } = app;
    await page.getByTestId('splash').waitFor();
    await app.context.setOffline(true);
    await shown(page, PROBLEM);
    await app.shot('splash-offline');
    await app.context.setOffline(false);
    await until(async () => assert.equal(await isShown(page, PROBLEM), false));
    await shown(page, 'Starting Corvane...');
  });
});

describe('the offline frame', () => {
  const PROBLEM = "Can't reach the sign-in service. Check your internet connection.";
  const NEEDS_SIGN_IN = 'Installing apps and sending files need a sign-in.';
  // Everything the frame without sign-in may ask: the calculator and its driver, nothing of an account.
  const WITHOUT_ACCOUNT = ['list_calculators', 'detect_calculator', 'check_driver_status', 'get_calculator_info', 'list_variables'];

  test('sign-in service unreachable → "Use Without Signing In" → the Calculator screen lists the simulated calculator\'s variables', async (t) => {
    const app = await open(t, { path: '/dashboard', auth: NOT_LOADED });
    const { page, bridge } = app;
    await page.getByTestId('splash').waitFor();
    await app.tick(15_000);
    await shown(page, PROBLEM);
    await page.getByRole('button', { name: 'Use Without Signing In', exact: true }).click();

    // The Dashboard's calculator and driver cards, without the apps or the account.
    const calculator = page.getByTestId('calculator-panel');
    await shown(calculator, 'TI-84 Plus CE');
    await shown(page.getByTestId('driver-panel'), 'Driver Ready');
    await shown(page, NEEDS_SIGN_IN);
    assert.equal(await isShown(page, 'Available Apps'), false);
    assert.deepEqual((await page.getByRole('link').allInnerTexts()).map((n) => n.trim()), ['Dashboard', 'Calculator']);
    assert.equal(await page.getByTestId('avatar').count(), 0, 'no account block');
    assert.equal(await page.getByRole('button', { name: 'Sign out', exact: true }).count(), 0);
    await app.shot('offline-dashboard');

    await page.getByRole('link', { name: 'Calculator', exact: true }).click();
    await until(() => assert.equal(app.path(), '/calculator'));
    await page.locator('.variable-table tbody tr').first().waitFor();
    const names = await page.locator('.variable-table tbody tr td.variable-name').allInnerTexts();
    assert.deepEqual(names, ['[A]', 'L₁', 'PRGM2', 'QUILL', 'Str1']);
    await shown(page, 'About This Calculator');
    await app.shot('offline-calculator');

    // No way to the Transfer screen; the SDK that loads after all changes nothing until "Try Again".
    await page.evaluate(() => {
      history.pushState(null, '', '/transfer');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await until(() => assert.equal(app.path(), '/dashboard'));
    assert.equal(await isShown(page, 'Select App to Transfer'), false);
    await app.auth.set({ isLoaded: true, isSignedIn: true });
    await app.tick(120_000);
    await shown(page, NEEDS_SIGN_IN);
    const asked = [...new Set((await bridge.calls()).map((c) => c.name))].sort();
    assert.deepEqual(asked.filter((name) => !WITHOUT_ACCOUNT.includes(name)), [], `asked: ${asked}`);
    assert.equal((await app.auth.get()).getTokenCalls, 0);

    await page.evaluate(() => (window.__beforeReload = true));
    await page.getByRole('button', { name: 'Try Again', exact: true }).click();
    await until(async () => assert.equal(await page.evaluate(() => window.__beforeReload), undefined));
    await page.getByTestId('splash').waitFor();
  });
});

describe('sign-in view', () => {
  test('Sign In / Sign Up switch between the two components, both with hash routing and the same appearance', async (t) => {
    const app = await open(t, { path: '/login', auth: SIGNED_OUT });
    const { page } = app;
    await page.getByTestId('sign-in').waitFor();
    assert.equal(await page.getByTestId('sign-up').count(), 0);

    await page.getByRole('button', { name: 'Sign Up', exact: true }).click();
    await page.getByTestId('sign-up').waitFor();
    assert.equal(await page.getByTestId('sign-in').count(), 0);
    assert.equal(app.path(), '/login');
    await app.shot('sign-up');

    await page.getByRole('button', { name: 'Sign In', exact: true }).click();
    await page.getByTestId('sign-in').waitFor();
    assert.equal(await page.getByTestId('sign-up').count(), 0);

    const { rendered } = await app.auth.get();
    const last = (component) => rendered.filter((r) => r.component === component).at(-1).props;
    const signIn = last('SignIn');
    const signUp = last('SignUp');
    assert.equal(signIn.routing, 'hash');
    assert.equal(signUp.routing, 'hash');
    const keys = [
      'card',
      'dividerLine',
      'dividerText',
      'footerActionLink',
      'formButtonPrimary',
      'formFieldInput',
      'formFieldLabel',
      'headerSubtitle',
      'headerTitle',
      'rootBox',
      'socialButtonsBlockButton',
    ];
    assert.deepEqual(Object.keys(signIn.appearance?.elements ?? {}).sort(), keys);
    assert.deepEqual(signUp.appearance, signIn.appearance);
    assert.equal(await app.bridge.count('login'), 0, 'the view itself sends nothing');
  });

  test('a sign-in reported by the SDK leads to /dashboard, starts the token sync and opens the onboarding', async (t) => {
    const app = await open(t, { path: '/login', auth: SIGNED_OUT, onboarded: null });
    const { page, bridge } = app;
    await page.getByTestId('sign-in').waitFor();
    await app.auth.set({ isSignedIn: true, user: USER });
    await until(() => assert.equal(app.path(), '/dashboard'));
    await page.getByTestId('onboarding-overlay').waitFor();
    await until(async () => assert.equal(await bridge.count('login'), 1));
    const { tokens } = await app.auth.get();
    assert.deepEqual((await bridge.calls('login'))[0].args, { token: tokens[0] });
  });
});

describe('token sync', () => {
  test('login at once with a fresh token, then every 50 000 ms on every screen', async (t) => {
    const app = await open(t, { path: '/dashboard' });
    const { page, bridge } = app;
    await until(async () => assert.equal(await bridge.count('login'), 1));

    await app.tick(49_999);
    assert.equal(await bridge.count('login'), 1);
    await app.tick(1);
    await until(async () => assert.equal(await bridge.count('login'), 2));

    await page.getByRole('link', { name: 'Transfer' }).click();
    await shown(page, 'Select App to Transfer');
    await app.tick(50_000);
    await until(async () => assert.equal(await bridge.count('login'), 3), 2000);

    await page.getByRole('link', { name: 'Settings' }).click();
    await shown(page, 'Driver Tools');
    await app.tick(50_000);
    await until(async () => assert.equal(await bridge.count('login'), 4), 2000);

    const calls = await bridge.calls('login');
    const { tokens } = await app.auth.get();
    assert.deepEqual(
      calls.map((c) => c.args),
      tokens.map((token) => ({ token })),
      'each login carries the token of its own getToken call',
    );
    assert.deepEqual(
      calls.slice(1).map((c, i) => c.at - calls[i].at),
      [50_000, 50_000, 50_000],
      'navigating neither adds a login nor restarts the period',
    );
  });

  test('a login still running neither holds back the layout nor the next tick', async (t) => {
    const app = await open(t, { answers: { login: { defer: true } } });
    await until(async () => assert.equal(await app.bridge.pendingCount('login'), 1));
    await shown(app.page, 'Available Apps');
    await app.tick(50_000);
    await until(async () => assert.equal(await app.bridge.pendingCount('login'), 2));
    assert.equal(await app.bridge.count('logout'), 0, 'no logout while signed in');
  });

  test('signing out stops it: no login afterwards, not even with a token that arrives late', async (t) => {
    const app = await open(t, { auth: { holdTokens: true } });
    const { page, bridge } = app;
    await until(async () => assert.equal((await app.auth.get()).getTokenCalls, 1));
    assert.equal(await bridge.count('login'), 0);

    await app.auth.set({ isSignedIn: false });
    await page.getByTestId('sign-in').waitFor();
    await app.auth.set({ holdTokens: false });
    await app.auth.releaseTokens();
    await app.tick(200_000);
    assert.equal(await bridge.count('login'), 0);
    assert.equal(await bridge.count('logout'), 1);
  });

  const failures = [
    {
      name: 'login rejects',
      auth: {},
      answers: { login: { error: 'The session token has expired.' } },
      consoleHas: 'The session token has expired.',
      logins: 1,
    },
    { name: 'getToken throws', auth: { tokenError: 'token request failed' }, consoleHas: 'token request failed', logins: 0 },
    { name: 'getToken gives no token', auth: { token: null }, consoleHas: null, logins: 0 },
  ];
  for (const f of failures) {
    test(`when ${f.name}: ${f.consoleHas ? '"Backend auth sync failed:" on the console' : 'no login and no message'}, the layout stays, the next tick tries again`, async (t) => {
      const app = await open(t, { auth: f.auth, answers: f.answers ?? {} });
      const { page, bridge } = app;
      await until(async () => assert.equal((await app.auth.get()).getTokenCalls, 1));
      await shown(page, 'Available Apps');
      await app.tick(0);
      const messages = app.consoleStartingWith('Backend auth sync failed:');
      if (f.consoleHas) {
        await until(() => assert.equal(app.consoleStartingWith('Backend auth sync failed:').length, 1));
        assert.match(app.consoleStartingWith('Backend auth sync failed:')[0].text, new RegExp(f.consoleHas));
      } else {
        assert.deepEqual(messages, []);
      }
      assert.equal(await bridge.count('login'), f.logins);
      assert.equal(await isShown(page, 'Available Apps'), true);

      await app.tick(50_000);
      await until(async () => assert.equal((await app.auth.get()).getTokenCalls, 2));
      assert.equal(await bridge.count('login'), f.logins * 2);
    });
  }
});

describe('signing out', () => {
  const ways = [
    { from: '/dashboard', button: 'Sign out', where: 'the sidebar' },
    { from: '/settings', button: 'Sign Out', where: 'Settings' },
  ];
  for (const way of ways) {
    test(`from ${way.where}: /login, one logout, and the sign-in view starts at Sign In`, async (t) => {
      const app = await open(t, { path: '/login', auth: SIGNED_OUT });
      const { page, bridge } = app;
      await page.getByTestId('sign-in').waitFor();
      await page.getByRole('button', { name: 'Sign Up', exact: true }).click();
      await page.getByTestId('sign-up').waitFor();
      await app.auth.set({ isSignedIn: true, user: USER });
      await until(() => assert.equal(app.path(), '/dashboard'));
      await until(async () => assert.equal(await bridge.count('logout'), 1), 2000);
      if (way.from !== '/dashboard') {
        await page.getByRole('link', { name: 'Settings' }).click();
        await until(() => assert.equal(app.path(), way.from));
      }
      await page.getByRole('button', { name: way.button, exact: true }).click();

      await page.getByTestId('sign-in').waitFor();
      await until(() => assert.equal(app.path(), '/login'));
      assert.equal(await page.getByTestId('sign-up').count(), 0);
      await app.tick(60_000);
      const { signOutCalls } = await app.auth.get();
      assert.deepEqual(signOutCalls, [[]], 'signOut called once, with no arguments');
      assert.equal(await bridge.count('logout'), 2, 'one logout at the start, one after signing out');
    });
  }
});

describe('sidebar', () => {
  test('navigation links, in order, lead to their screens', async (t) => {
    const app = await open(t);
    const { page } = app;
    const links = page.getByRole('link');
    const names = await links.allInnerTexts();
    const order = ['Dashboard', 'Calculator', 'Transfer', 'Settings'].map((n) => names.findIndex((x) => x.trim() === n));
    assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), `links in order: ${names}`);
    for (const [name, path] of [
      ['Calculator', '/calculator'],
      ['Transfer', '/transfer'],
      ['Settings', '/settings'],
      ['Dashboard', '/dashboard'],
    ]) {
      await page.getByRole('link', { name, exact: true }).click();
      await until(() => assert.equal(app.path(), path));
    }
    for (const text of ['Calculator CAS Platform', 'v1.0.0']) await shown(page, text);
    const signOut = page.getByRole('button', { name: 'Sign out', exact: true });
    assert.equal(await signOut.getAttribute('title'), 'Sign out', 'the sign-out button has its tooltip');
  });

  test('the shared theme: surface background, light text, system font', async (t) => {
    const app = await open(t);
    await shown(app.page, 'Available Apps');
    const body = await app.page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return { background: style.backgroundColor, color: style.color, font: style.fontFamily };
    });
    assert.deepEqual(
      { ...body, font: body.font.split(',')[0].trim() },
      { background: 'rgb(15, 17, 41)', color: 'rgb(243, 244, 246)', font: 'system-ui' },
    );
  });

  test('the window never scrolls, only the content area does', async (t) => {
    const app = await open(t, { answers: { detect_calculator: { error: 'x'.repeat(4000) } } });
    const { page } = app;
    const error = page.getByTestId('error-panel');
    await error.getByRole('button', { name: 'Show details', exact: true }).click();
    const sizes = await page.evaluate(() => ({
      document: document.scrollingElement.scrollHeight,
      window: window.innerHeight,
      overflowing: Array.from(document.querySelectorAll('*')).some(
        (e) => e.scrollHeight > e.clientHeight + 1 && ['auto', 'scroll'].includes(getComputedStyle(e).overflowY),
      ),
    }));
    assert.equal(sizes.document, sizes.window, 'the page itself is exactly one window high');
    assert.ok(sizes.overflowing, 'a scrolling content area holds the rest');
  });

  const users = [
    { name: 'full profile', user: USER, letter: 'A', line: 'Ada Lovelace', email: 'ada@example.com' },
    {
      name: 'lower-case first name',
      user: { ...USER, firstName: 'ada', fullName: 'ada lovelace' },
      letter: 'A',
      line: 'ada lovelace',
      email: 'ada@example.com',
    },
    {
      name: 'e-mail address only',
      user: { imageUrl: '', firstName: null, fullName: null, primaryEmailAddress: { emailAddress: 'grace@example.com' } },
      letter: 'G',
      line: 'grace@example.com',
      email: 'grace@example.com',
    },
    {
      name: 'nothing at all',
      user: { imageUrl: '', firstName: null, fullName: null, primaryEmailAddress: null },
      letter: 'U',
      line: 'User',
      email: null,
    },
    { name: 'a profile image', user: { ...USER, imageUrl: PROFILE_IMAGE }, image: PROFILE_IMAGE, line: 'Ada Lovelace' },
  ];
  for (const u of users) {
    test(`user block with ${u.name}`, async (t) => {
      const app = await open(t, { auth: { user: u.user } });
      const { page } = app;
      const avatar = page.getByTestId('avatar');
      await avatar.waitFor();
      const image = await avatar.evaluate((e) => (e.tagName === 'IMG' ? e : e.querySelector('img'))?.getAttribute('src') ?? null);
      if (u.image) {
        assert.equal(image, u.image);
      } else {
        assert.equal(image, null);
        assert.equal(await textOf(avatar), u.letter);
      }
      await shown(page, u.line);
      if (u.email) await shown(page, u.email);
      if (u.image) await app.shot('sidebar-profile-image');
    });
  }
});
