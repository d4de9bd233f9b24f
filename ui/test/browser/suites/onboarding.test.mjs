// The onboarding overlay: when it opens, its three steps, the connect step's poll, and the flag.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  CALCULATOR,
  DRIVER_ERROR,
  DRIVER_NO_DEVICE,
  DRIVER_NOT_REQUIRED,
  DRIVER_LINUX_READY,
  DRIVER_LINUX_WRONG,
  DRIVER_READY,
  DRIVER_WRONG,
  NO_CALCULATOR,
} from '../fake-bridge.mjs';
import { gone, isShown, openApp, shown, startSuite, until, USER } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options) {
  const app = await openApp(suite, options);
  t.after(() => app.close());
  return app;
}

const overlayOf = (page) => page.getByTestId('onboarding-overlay');
const button = (page, name) => overlayOf(page).getByRole('button', { name, exact: true });

const WELCOME_TEXTS = [
  'Welcome to Corvane',
  "Your companion for putting a full computer algebra system on the TI-84 Plus CE. Let's get your calculator set up — it only takes a minute.",
  'Connect your TI-84 Plus CE via USB',
  'We set up the USB driver automatically',
  'Transfer apps with one click',
  'Skip for Now',
  'Get Started',
];

const WAITING = ['Waiting for calculator...', 'Use the charging cable that came with your calculator.'];
const CHECKING_AUTO = ['Checking USB driver...', 'Checked automatically once the calculator is connected.'];
// A calculator on the bus that cannot be opened until the one-time setup has run (Windows wording).
const FOUND = 'Calculator found — its USB driver needs a one-time setup';

/** Opens the overlay over Settings (which itself asks only check_driver_status, once) at "connect". */
async function atConnect(t, answers) {
  const app = await open(t, { path: '/settings', onboarded: null, answers });
  await overlayOf(app.page).waitFor();
  await until(async () => assert.equal(await app.bridge.count('check_driver_status'), 1));
  await button(app.page, 'Get Started').click();
  await shown(overlayOf(app.page), 'Connect Your Calculator');
  return app;
}

/** The poll's calls so far: [detect_calculator count, check_driver_status count] less Settings' own. */
async function polls(app) {
  return [await app.bridge.count('detect_calculator'), (await app.bridge.count('check_driver_status')) - 1];
}

describe('opening', () => {
  for (const flag of [null, 'true', '0', '']) {
    test(`restored sign-in with flag ${JSON.stringify(flag)}: the Dashboard under the overlay at "welcome"`, async (t) => {
      const app = await open(t, { onboarded: flag });
      const overlay = overlayOf(app.page);
      await overlay.waitFor();
      for (const text of WELCOME_TEXTS) await shown(overlay, text);
      assert.equal(app.path(), '/dashboard');
      await until(async () => assert.equal(await app.bridge.count('login'), 1));
    });
  }

  test('restored sign-in with flag "1": no overlay', async (t) => {
    const app = await open(t, { onboarded: '1' });
    await shown(app.page, 'Available Apps');
    await app.tick(5000);
    assert.equal(await overlayOf(app.page).count(), 0);
  });

  test('the window event "corvane:show-onboarding" opens it at "welcome" without touching the flag', async (t) => {
    const app = await open(t, { onboarded: '1' });
    await app.page.getByText('Available Apps', { exact: true }).waitFor();
    await app.page.evaluate(() => window.dispatchEvent(new Event('corvane:show-onboarding')));
    await shown(overlayOf(app.page), 'Welcome to Corvane');
    assert.equal(await app.flag(), '1');
  });

  test('the overlay covers the main layout, and the token sync goes on under it', async (t) => {
    const app = await open(t, { onboarded: null });
    const { page } = app;
    await overlayOf(page).waitFor();
    await app.shot('onboarding-welcome');
    const link = page.getByRole('link', { name: 'Settings', exact: true });
    const box = await link.boundingBox();
    const onTop = await page.evaluate(
      ([x, y]) => !!document.elementFromPoint(x, y)?.closest('[data-testid="onboarding-overlay"]'),
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    assert.ok(onTop, 'the sidebar cannot be reached under the overlay');
    await until(async () => assert.equal(await app.bridge.count('login'), 1));
    await app.tick(100_000);
    await until(async () => assert.equal(await app.bridge.count('login'), 3));
    assert.ok(await overlayOf(page).isVisible());
  });

  test('it opens again after each sign-in at "welcome", until someone finishes it; then no account sees it', async (t) => {
    const app = await open(t, { onboarded: null });
    const { page } = app;
    await overlayOf(page).waitFor();
    await button(page, 'Get Started').click();
    await shown(overlayOf(page), 'Connect Your Calculator');

    await app.auth.set({ isSignedIn: false });
    await page.getByTestId('sign-in').waitFor();
    await app.auth.set({ isSignedIn: true });
    await overlayOf(page).waitFor();
    await shown(overlayOf(page), 'Welcome to Corvane');
    await button(page, 'Skip for Now').click();
    await until(async () => assert.equal(await overlayOf(page).count(), 0));

    await app.auth.set({ isSignedIn: false });
    await page.getByTestId('sign-in').waitFor();
    const other = { ...USER, firstName: 'Grace', fullName: 'Grace Hopper', primaryEmailAddress: { emailAddress: 'grace@example.com' } };
    await app.auth.set({ isSignedIn: true, user: other });
    await shown(page, 'Grace Hopper');
    await app.tick(3000);
    assert.equal(await overlayOf(page).count(), 0);
  });
});

describe('finishing', () => {
  test('"Skip for Now" stores "1" and closes the overlay where it is; a reload does not open it', async (t) => {
    const app = await open(t, { path: '/settings', onboarded: null });
    const { page } = app;
    await overlayOf(page).waitFor();
    assert.equal(await app.flag(), null);
    await button(page, 'Skip for Now').click();
    await until(async () => assert.equal(await overlayOf(page).count(), 0));
    assert.equal(await app.flag(), '1');
    assert.equal(app.path(), '/settings');

    await page.reload();
    await shown(page, 'Driver Tools');
    await app.tick(3000);
    assert.equal(await overlayOf(page).count(), 0);
  });

  for (const connected of [true, false]) {
    const label = connected ? 'Continue' : "I'll Connect It Later";
    test(`"${label}" leads to "done" without storing the flag; only "Open Dashboard" stores it, without navigating`, async (t) => {
      const app = await atConnect(t, {
        detect_calculator: { value: connected ? CALCULATOR : NO_CALCULATOR },
        check_driver_status: { value: connected ? DRIVER_READY : DRIVER_NO_DEVICE },
      });
      const { page } = app;
      await until(async () => assert.ok(await button(page, label).isVisible()));
      await app.shot(connected ? 'onboarding-connect-ready' : 'onboarding-connect-waiting');
      assert.equal(await app.flag(), null);
      await button(page, label).click();
      await shown(overlayOf(page), "You're All Set");
      assert.equal(await app.flag(), null);
      if (connected) await app.shot('onboarding-done');

      // Quitting here: the next start opens the overlay again, at "welcome".
      await page.reload();
      await overlayOf(page).waitFor();
      await shown(overlayOf(page), 'Welcome to Corvane');
      await button(page, 'Get Started').click();
      await button(page, label).click();
      await button(page, 'Open Dashboard').click();
      await until(async () => assert.equal(await overlayOf(page).count(), 0));
      assert.equal(await app.flag(), '1');
      assert.equal(app.path(), '/settings', 'closing does not navigate');
    });
  }
});

describe('connect step', () => {
  test('polls detect_calculator and check_driver_status together, at once and every 2000 ms, until it is left', async (t) => {
    const app = await atConnect(t, {
      detect_calculator: { value: NO_CALCULATOR },
      check_driver_status: { value: DRIVER_NO_DEVICE },
    });
    const { page } = app;
    const overlay = overlayOf(page);
    await until(async () => assert.deepEqual(await polls(app), [1, 1]));
    await shown(overlay, 'Plug your TI-84 Plus CE into this computer with a USB cable and turn it on.');
    for (const text of [...WAITING, ...CHECKING_AUTO, "I'll Connect It Later", 'Back']) await shown(overlay, text);

    await app.tick(1999);
    assert.deepEqual(await polls(app), [1, 1]);
    await app.tick(1);
    await until(async () => assert.deepEqual(await polls(app), [2, 2]));
    const detects = await app.bridge.calls('detect_calculator');
    const checks = await app.bridge.calls('check_driver_status');
    assert.deepEqual(
      detects.map((c) => c.at),
      checks.slice(1).map((c) => c.at),
      'both queries go out at the same moments',
    );

    await app.bridge.answer('detect_calculator', { value: { ...CALCULATOR, model: 'TI-84 Plus CE-T' } });
    await app.bridge.answer('check_driver_status', { value: DRIVER_READY });
    await app.tick(2000);
    for (const text of ['Calculator detected', 'TI-84 Plus CE-T', 'USB driver ready', 'Ready for transfers', 'Continue']) {
      await shown(overlay, text);
    }

    await button(page, 'Back').click();
    await shown(overlay, 'Welcome to Corvane');
    const left = await polls(app);
    await app.tick(10_000);
    assert.deepEqual(await polls(app), left, 'no poll outside the step');

    await button(page, 'Get Started').click();
    await until(async () => assert.deepEqual(await polls(app), [left[0] + 1, left[1] + 1]));
    await button(page, 'Continue').click();
    await shown(overlay, "You're All Set");
    const done = await polls(app);
    await app.tick(10_000);
    assert.deepEqual(await polls(app), done, 'no poll in "done"');
  });

  test('the rows follow the answers', async (t) => {
    const app = await atConnect(t, {});
    const overlay = overlayOf(app.page);
    const cases = [
      { calc: NO_CALCULATOR, driver: DRIVER_NO_DEVICE, rows: [...WAITING, ...CHECKING_AUTO], primary: "I'll Connect It Later" },
      {
        calc: { ...CALCULATOR, model: '' },
        driver: DRIVER_WRONG,
        rows: [FOUND, 'TI-84 Plus CE', 'One-Click Driver Setup', 'Fix Driver'],
        primary: 'Continue',
      },
      { calc: NO_CALCULATOR, driver: DRIVER_WRONG, rows: [FOUND, 'Fix Driver'], primary: "I'll Connect It Later" },
      { calc: CALCULATOR, driver: DRIVER_ERROR, rows: ['Calculator detected', 'TI-84 Plus CE', ...CHECKING_AUTO], primary: 'Continue' },
      {
        calc: CALCULATOR,
        driver: DRIVER_NOT_REQUIRED,
        rows: ['Calculator detected', 'USB driver ready', 'Ready for transfers'],
        primary: 'Continue',
      },
      {
        calc: { ...NO_CALCULATOR, model: 'TI-84 Plus CE' },
        driver: DRIVER_READY,
        rows: [...WAITING, 'USB driver ready', 'Ready for transfers'],
        primary: "I'll Connect It Later",
      },
    ];
    for (const c of cases) {
      await app.bridge.answer('detect_calculator', { value: c.calc });
      await app.bridge.answer('check_driver_status', { value: c.driver });
      await app.tick(2000);
      for (const text of [...c.rows, c.primary]) await shown(overlay, text);
      const all = ['Waiting for calculator...', 'Calculator detected', FOUND, 'Checking USB driver...', 'USB driver ready'];
      for (const text of all.filter((x) => !c.rows.includes(x))) {
        assert.equal(await isShown(overlay, text), false, `"${text}" with ${JSON.stringify(c.driver.state)}`);
      }
    }
  });

  test('when either query fails, neither answer is stored and the rows keep their last state', async (t) => {
    const app = await atConnect(t, {
      detect_calculator: { value: NO_CALCULATOR },
      check_driver_status: { value: DRIVER_WRONG },
    });
    const overlay = overlayOf(app.page);
    await shown(overlay, FOUND);

    await app.bridge.answer('detect_calculator', { value: CALCULATOR });
    await app.bridge.answer('check_driver_status', { error: 'Driver check failed: worker stopped' });
    await app.tick(2000);
    await app.bridge.answer('detect_calculator', { error: 'USB task failed: worker stopped' });
    await app.bridge.answer('check_driver_status', { value: DRIVER_READY });
    await app.tick(2000);
    for (const text of [FOUND, 'One-Click Driver Setup']) await shown(overlay, text);
    assert.equal(await isShown(overlay, 'Calculator detected'), false);
    assert.equal(await isShown(overlay, 'USB driver ready'), false);
    assert.deepEqual(app.pageErrors, []);

    await app.bridge.answer('detect_calculator', { value: CALCULATOR });
    await app.tick(2000);
    await shown(overlay, 'Calculator detected');
    await shown(overlay, 'USB driver ready');
    await gone(overlay, FOUND);
  });

  test('a calculator that needs USB access: the setup runs from the step, which goes on by itself once it opens', async (t) => {
    const app = await atConnect(t, {
      detect_calculator: { value: NO_CALCULATOR },
      check_driver_status: { value: DRIVER_LINUX_WRONG },
      fix_driver: { defer: true },
    });
    const { page } = app;
    const overlay = overlayOf(page);
    await shown(overlay, 'Calculator found — USB access needs a one-time setup');
    await shown(overlay, 'One-Click USB Access Setup');
    await app.shot('onboarding-connect-needs-usb-access');
    await button(page, 'Set Up USB Access').click();
    await shown(overlay, 'Ready to set up USB access for your TI-84 CE. This requires administrator privileges. Continue?');
    await button(page, 'Set Up Now').click();
    await shown(overlay, 'Setting up USB access... If your system asks for your password, enter it. This may take up to a minute.');
    await app.shot('onboarding-connect-setting-up-usb-access');
    assert.equal(await app.bridge.count('fix_driver'), 1);

    // The calculator opens as the setup ends: checked at once, without waiting for the next tick.
    await app.bridge.answer('detect_calculator', { value: CALCULATOR });
    await app.bridge.answer('check_driver_status', { value: DRIVER_LINUX_READY });
    const before = await polls(app);
    await app.bridge.settle('fix_driver', { value: DRIVER_LINUX_READY });
    await shown(overlay, "You're All Set");
    assert.deepEqual(await polls(app), [before[0] + 1, before[1] + 1]);
    assert.equal(await app.flag(), null, 'going on is not finishing');
  });
});
