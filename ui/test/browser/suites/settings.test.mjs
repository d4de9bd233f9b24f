// The Settings screen: account, driver tools with "Fix Driver", the About card and the replay of
// the setup guide.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  DRIVER_ERROR,
  DRIVER_NO_DEVICE,
  DRIVER_NOT_REQUIRED,
  DRIVER_READY,
  DRIVER_WRONG,
} from '../fake-bridge.mjs';
import { colourOf, dots, gone, isShown, openApp, PROFILE_IMAGE, shown, startSuite, textOf, until, USER } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options = {}) {
  const app = await openApp(suite, { path: '/settings', ...options });
  t.after(() => app.close());
  await shown(app.page, 'Settings');
  return app;
}

/** The card whose section title is `title` (the smallest block holding it and `inner`). */
function card(page, title, inner) {
  return page
    .locator('section, div')
    .filter({ has: page.getByText(title, { exact: true }) })
    .filter({ has: page.getByText(inner, { exact: true }) })
    .last();
}


describe('Settings', () => {
  test('account, driver status, and the facts about the application', async (t) => {
    const app = await open(t, { auth: { user: { ...USER, imageUrl: PROFILE_IMAGE } } });
    const { page, bridge } = app;
    const avatar = card(page, 'Account', 'Sign Out').getByRole('img', { name: 'Avatar', exact: true });
    await avatar.waitFor();
    assert.equal(await avatar.getAttribute('src'), PROFILE_IMAGE);
    for (const text of ['Account', 'Ada Lovelace', 'ada@example.com', 'Sign Out', 'Driver Tools', 'USB Driver Status']) {
      await shown(page, text);
    }
    await shown(page, 'Windows - WinUSB driver is installed');
    const driverCard = card(page, 'Driver Tools', 'USB Driver Status');
    assert.deepEqual(await dots(driverCard), ['green']);
    assert.equal(await isShown(page, 'Fix Driver'), false);

    const platform = await page.evaluate(() => [navigator.platform, navigator.userAgentData?.platform ?? '']);
    const about = card(page, 'About', 'Version');
    for (const text of ['About', 'Version', '1.0.0', 'Platform', 'Build', 'Production', 'Replay Setup Guide']) {
      await shown(about, text);
    }
    const platformRow = await textOf(about.getByText('Platform', { exact: true }).locator('xpath=..'));
    assert.ok(
      platform.some((p) => p && platformRow === `Platform ${p}`),
      `"${platformRow}" names the platform (${platform})`,
    );
    await app.shot('settings');

    await app.tick(60_000);
    assert.equal(await bridge.count('check_driver_status'), 1, 'asked once, on opening');
  });

  test('a user without image, name or e-mail address is "User"; an empty platform reads "Unknown"', async (t) => {
    const app = await open(t, {
      auth: { user: { imageUrl: '', firstName: null, fullName: null, primaryEmailAddress: null } },
      initScript: `
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => '' });
        Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined });`,
    });
    const { page } = app;
    await shown(page, 'Unknown');
    const account = card(page, 'Account', 'Sign Out');
    assert.equal(await account.getByRole('img').count(), 0);
    await shown(account, 'User');
  });

  test('a failed driver query: "Checking..." stays, the console says why, nothing asks again', async (t) => {
    const app = await open(t, { answers: { check_driver_status: { error: 'Driver check failed: stopped' } } });
    const { page, bridge } = app;
    await shown(page, 'Checking...');
    await until(() => assert.equal(app.consoleStartingWith('Failed to load driver status:').length, 1));
    assert.match(app.consoleStartingWith('Failed to load driver status:')[0].text, /Driver check failed: stopped/);
    await app.tick(60_000);
    await shown(page, 'Checking...');
    assert.equal(await bridge.count('check_driver_status'), 1);
    assert.deepEqual(await dots(card(page, 'Driver Tools', 'USB Driver Status')), []);
  });

  test('"Checking..." while the answer is on its way', async (t) => {
    const app = await open(t, { answers: { check_driver_status: { defer: true } } });
    const { page, bridge } = app;
    await shown(page, 'Checking...');
    assert.deepEqual(await dots(card(page, 'Driver Tools', 'USB Driver Status')), []);
    await bridge.settle('check_driver_status', { value: DRIVER_NO_DEVICE });
    await shown(page, 'Windows - No calculator found');
    await gone(page, 'Checking...');
  });

  const states = [
    { status: DRIVER_READY, dot: 'green', fix: false },
    { status: DRIVER_NO_DEVICE, dot: 'yellow', fix: false },
    { status: DRIVER_NOT_REQUIRED, dot: 'red', fix: false },
    { status: DRIVER_WRONG, dot: 'red', fix: true },
    { status: DRIVER_ERROR, dot: 'red', fix: false },
  ];
  for (const s of states) {
    const name = typeof s.status.state === 'string' ? s.status.state : 'the error form';
    test(`driver status ${name}: a ${s.dot} dot${s.fix ? ' and "Fix Driver"' : ''}`, async (t) => {
      const app = await open(t, { answers: { check_driver_status: { value: s.status } } });
      const { page } = app;
      await shown(page, `${s.status.platform} - ${s.status.detail}`);
      assert.deepEqual(await dots(card(page, 'Driver Tools', 'USB Driver Status')), [s.dot]);
      assert.equal(await isShown(page, 'Fix Driver'), s.fix);
    });
  }
});

describe('Fix Driver', () => {
  test('success: "Installing..." while it runs, then the new status and a green message', async (t) => {
    const app = await open(t, {
      answers: { check_driver_status: { value: DRIVER_WRONG }, fix_driver: { defer: true } },
    });
    const { page, bridge } = app;
    const fix = page.getByRole('button', { name: 'Fix Driver', exact: true });
    await fix.click();
    const installing = page.getByRole('button', { name: 'Installing...', exact: true });
    await installing.waitFor();
    assert.ok(await installing.isDisabled());
    assert.equal(await bridge.count('fix_driver'), 1, 'no confirmation step');
    await app.shot('settings-fixing');

    await bridge.settle('fix_driver', { value: DRIVER_READY });
    await shown(page, 'Driver installed successfully!');
    assert.equal(await colourOf(page, 'Driver installed successfully!'), 'green');
    await shown(page, 'Windows - WinUSB driver is installed');
    assert.deepEqual(await dots(card(page, 'Driver Tools', 'USB Driver Status')), ['green']);
    assert.equal(await isShown(page, 'Fix Driver'), false);
    assert.equal(await bridge.count('check_driver_status'), 1, 'the answer of fix_driver is shown as it is');
    await app.shot('settings-fixed');
  });

  test('failure: "Driver fix failed: {error}" in red, and "Fix Driver" again', async (t) => {
    const app = await open(t, {
      answers: {
        check_driver_status: { value: DRIVER_WRONG },
        fix_driver: { error: 'The driver installer exited with code 1.' },
      },
    });
    const { page, bridge } = app;
    await page.getByRole('button', { name: 'Fix Driver', exact: true }).click();
    const message = 'Driver fix failed: The driver installer exited with code 1.';
    await shown(page, message);
    assert.equal(await colourOf(page, message), 'red');
    await shown(page, 'Windows - The calculator uses the TI driver');
    assert.ok(await page.getByRole('button', { name: 'Fix Driver', exact: true }).isEnabled());
    await app.shot('settings-fix-failed');

    await bridge.answer('fix_driver', { defer: true });
    await page.getByRole('button', { name: 'Fix Driver', exact: true }).click();
    await gone(page, message);
  });
});

describe('Replay Setup Guide', () => {
  test('removes the flag and opens the overlay at "welcome", over Settings', async (t) => {
    const app = await open(t, { onboarded: '1' });
    const { page } = app;
    assert.equal(await app.flag(), '1');
    assert.equal(await page.getByTestId('onboarding-overlay').count(), 0);
    await page.getByRole('button', { name: 'Replay Setup Guide', exact: true }).click();
    const overlay = page.getByTestId('onboarding-overlay');
    await overlay.waitFor();
    await shown(overlay, 'Welcome to Corvane');
    assert.equal(await app.flag(), null);
    assert.equal(app.path(), '/settings');

    await overlay.getByRole('button', { name: 'Get Started', exact: true }).click();
    await shown(overlay, 'Connect Your Calculator');
    await overlay.getByRole('button', { name: 'Continue', exact: true }).click();
    await overlay.getByRole('button', { name: 'Open Dashboard', exact: true }).click();
    await until(async () => assert.equal(await overlay.count(), 0));
    assert.equal(await app.flag(), '1');

    await page.getByRole('button', { name: 'Replay Setup Guide', exact: true }).click();
    await shown(overlay, 'Welcome to Corvane');
  });
});
