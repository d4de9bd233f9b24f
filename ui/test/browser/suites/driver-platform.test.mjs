// The USB setup texts follow the platform the back end names in its driver status: the driver card
// and its one-click setup, Transfer's notice, the setup guide's welcome and the classifier's driver hint.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DRIVER_LINUX_READY, DRIVER_LINUX_WRONG, NO_CALCULATOR } from '../fake-bridge.mjs';
import { CLASSES } from '../error-texts.mjs';
import { isShown, openApp, shown, startSuite, until } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options) {
  const app = await openApp(suite, { path: '/dashboard', ...options });
  t.after(() => app.close());
  return app;
}

/** Waits until the Dashboard's refresh is over. */
async function idle(page) {
  const refresh = page.getByRole('button', { name: 'Refresh', exact: true });
  await refresh.waitFor();
  await until(async () => assert.ok(await refresh.isEnabled()));
}

const PLATFORMS = [
  {
    name: 'windows',
    wrong: { state: 'WrongDriver', platform: 'windows', detail: 'The calculator uses the TI driver' },
    setupPoints: [
      'We will install the WinUSB driver for your TI-84 CE',
      'Windows will ask for administrator permission — choose Yes',
      'Your calculator will briefly disconnect and reconnect',
      'This only needs to be done once per computer',
    ],
    confirm: 'Ready to install the WinUSB driver. This requires administrator privileges. Continue?',
    installing: 'Installing WinUSB driver... If Windows asks for permission, choose Yes. This may take up to a minute.',
    transferNotice:
      'Connect your TI-84 CE via USB to begin a transfer. Make sure the WinUSB driver is installed (check the Dashboard).',
    welcomePoint: 'We set up the USB driver automatically',
    driverClass: CLASSES.driver,
    card: 'USB Driver',
    wrongTitle: 'Wrong Driver Installed',
    setupButton: 'Fix Driver',
    confirmButton: 'Install Driver',
  },
  {
    name: 'linux',
    wrong: DRIVER_LINUX_WRONG,
    setupPoints: [
      'We will allow your user account to use the TI-84 CE over USB',
      'Your system will ask for an administrator password',
      'Your calculator will briefly disconnect and reconnect',
      'This only needs to be done once per computer',
    ],
    confirm: 'Ready to set up USB access for your TI-84 CE. This requires administrator privileges. Continue?',
    installing: 'Setting up USB access... If your system asks for your password, enter it. This may take up to a minute.',
    transferNotice: 'Connect your TI-84 CE via USB to begin a transfer. Make sure USB access is set up (check the Dashboard).',
    welcomePoint: 'We set up USB access for you',
    driverClass: CLASSES.driverLinux,
    card: 'USB Access',
    wrongTitle: 'Setup Needed',
    setupButton: 'Set Up USB Access',
    confirmButton: 'Set Up Now',
  },
];

for (const p of PLATFORMS) {
  const other = PLATFORMS.find((q) => q !== p);

  describe(`on ${p.name}`, () => {
    test('the Dashboard with a wrong-driver status: the cards, the setup list, the confirmation, the installing note', async (t) => {
      const app = await open(t, {
        answers: {
          detect_calculator: { value: NO_CALCULATOR },
          check_driver_status: { value: p.wrong },
          fix_driver: { defer: true },
        },
      });
      const driver = app.page.getByTestId('driver-panel');
      await idle(app.page);
      await app.page.getByRole('heading', { name: p.card, exact: true }).waitFor();
      // A calculator that cannot be opened yet is found, not "Not Connected".
      await shown(app.page.getByTestId('calculator-panel'), 'Calculator Found');
      await shown(driver, p.wrongTitle);
      assert.equal(await isShown(driver, other.wrongTitle), false);
      assert.deepEqual(await driver.locator('li').allInnerTexts(), p.setupPoints);
      if (p.name === 'linux') await app.shot('dashboard-usb-access-setup-needed');
      await driver.getByRole('button', { name: p.setupButton, exact: true }).click();
      await shown(driver, p.confirm);
      assert.equal(await isShown(driver, other.confirm), false);
      if (p.name === 'linux') await app.shot('dashboard-driver-confirm-linux');
      await driver.getByRole('button', { name: p.confirmButton, exact: true }).click();
      await shown(driver, p.installing);
    });

    test('the welcome step, then Transfer after the Dashboard has had a status', async (t) => {
      const app = await open(t, { onboarded: null, answers: { check_driver_status: { value: p.wrong } } });
      const overlay = app.page.getByTestId('onboarding-overlay');
      await until(async () => assert.equal(await app.bridge.count('check_driver_status'), 1));
      await shown(overlay, p.welcomePoint);
      assert.equal(await isShown(overlay, other.welcomePoint), false);
      if (p.name === 'linux') await app.shot('onboarding-welcome-linux');
      await overlay.getByRole('button', { name: 'Skip for Now', exact: true }).click();

      await app.bridge.answer('list_calculators', { value: [] });
      await app.page.getByRole('link', { name: 'Transfer', exact: true }).click();
      await shown(app.page, 'Calculator Not Connected');
      await shown(app.page, p.transferNotice);
    });

    test("a failed refresh that reads as a driver problem gets this platform's hint", async (t) => {
      const app = await open(t, { answers: { check_driver_status: { value: p.wrong } } });
      const { page, bridge } = app;
      await idle(page);
      await bridge.answer('detect_calculator', { error: 'USB access was denied. The calculator driver may be missing or broken' });
      await page.getByRole('button', { name: 'Refresh', exact: true }).click();
      const error = page.getByTestId('error-panel');
      await shown(error, p.driverClass[0]);
      await shown(error, p.driverClass[1]);
    });
  });
}

describe('on linux', () => {
  test('a Ready status: "Ready" with its detail, and no error panel, also after a poll', async (t) => {
    const app = await open(t, { answers: { check_driver_status: { value: DRIVER_LINUX_READY } } });
    const { page } = app;
    await idle(page);
    const driver = page.getByTestId('driver-panel');
    await shown(driver, 'Ready');
    await shown(driver, DRIVER_LINUX_READY.detail);
    await app.shot('dashboard-usb-access-ready');
    assert.equal(await page.getByTestId('error-panel').count(), 0);
    await app.tick(5000);
    await until(async () => assert.equal(await app.bridge.count('check_driver_status'), 2));
    await shown(driver, 'Ready');
    assert.equal(await page.getByTestId('error-panel').count(), 0);
  });
});
