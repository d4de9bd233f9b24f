// The Dashboard: refresh, its two panels, the error panel and the classifier, the 5 s poll and
// the one-click driver setup.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  CALCULATOR,
  CALCULATOR_DETAILS,
  DRIVER_ERROR,
  DRIVER_NO_DEVICE,
  DRIVER_NOT_REQUIRED,
  DRIVER_READY,
  DRIVER_WRONG,
  listed,
  NO_CALCULATOR,
} from '../fake-bridge.mjs';
import { CLASSES } from '../error-texts.mjs';
import { colourOf, dots, gone, isShown, openApp, shown, startSuite, textOf, until } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options) {
  const app = await openApp(suite, { path: '/dashboard', ...options });
  t.after(() => app.close());
  return app;
}

const panels = (page) => ({
  calculator: page.getByTestId('calculator-panel'),
  driver: page.getByTestId('driver-panel'),
  error: page.getByTestId('error-panel'),
});

/** [detect_calculator, check_driver_status] call counts. */
async function counts(app) {
  return [await app.bridge.count('detect_calculator'), await app.bridge.count('check_driver_status')];
}

/** Waits for the "Refresh" button to be back (loading over). */
async function idle(page) {
  await page.getByRole('button', { name: 'Refresh', exact: true }).waitFor();
  await until(async () => assert.ok(await page.getByRole('button', { name: 'Refresh', exact: true }).isEnabled()));
}


describe('refresh', () => {
  test('on opening: placeholders until both answers are in, then both cards and the app list', async (t) => {
    const app = await open(t, {
      answers: { detect_calculator: { defer: true }, check_driver_status: { defer: true } },
    });
    const { page, bridge } = app;
    const { calculator, driver } = panels(page);
    await until(async () => assert.deepEqual(await counts(app), [1, 1]));
    const refreshing = page.getByRole('button', { name: 'Refreshing...', exact: true });
    await refreshing.waitFor();
    assert.ok(await refreshing.isDisabled());
    await app.shot('dashboard-loading');

    await bridge.settle('detect_calculator', { value: CALCULATOR });
    await app.tick(0);
    assert.ok(await refreshing.isVisible(), 'still loading while one answer is missing');
    assert.equal(await isShown(calculator, 'TI-84 Plus CE'), false);

    await bridge.settle('check_driver_status', { value: DRIVER_READY });
    await idle(page);
    await shown(calculator, 'TI-84 Plus CE');
    assert.equal(await textOf(calculator.getByText(/^ID: /)), 'ID: 0A1B2C3D4E5F | OS 5.8.2.0010');
    await shown(driver, 'Driver Ready');
    await shown(driver, DRIVER_READY.detail);
    assert.deepEqual(await dots(calculator), ['green']);
    assert.deepEqual(await dots(driver), ['green']);
    await shown(page, 'Dashboard');
    await shown(page, 'Available Apps');
    const apps = [
      ['QB', 'QuillBox', 'Lightweight CAS with symbolic simplification, factoring, and equation solving.'],
      ['L+', 'Lumenpad+', 'Full-featured CAS with calculus, step-by-step solutions, and advanced algebra.'],
    ];
    for (const texts of apps) for (const text of texts) await shown(page, text);
    const top = async (text) => (await page.getByText(text, { exact: true }).boundingBox()).y;
    assert.ok((await top('QuillBox')) < (await top('Lumenpad+')), 'QuillBox first');
    await app.shot('dashboard');
  });

  for (const [width, beside] of [
    [900, true],
    [767, false],
  ]) {
    test(`at a window width of ${width} px the two cards are ${beside ? 'side by side' : 'one above the other'}`, async (t) => {
      const app = await open(t);
      await app.page.setViewportSize({ width, height: 600 });
      await idle(app.page);
      const { calculator, driver } = panels(app.page);
      const [a, b] = [await calculator.boundingBox(), await driver.boundingBox()];
      if (beside) assert.ok(Math.abs(a.y - b.y) < 2 && b.x > a.x + a.width - 1, JSON.stringify([a, b]));
      else assert.ok(b.y >= a.y + a.height - 1, JSON.stringify([a, b]));
    });
  }

  test('"Refresh" asks both again and shows the new answers', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await idle(page);
    await bridge.answer('detect_calculator', { value: NO_CALCULATOR });
    await bridge.answer('check_driver_status', { value: DRIVER_NO_DEVICE });
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    const { calculator, driver } = panels(page);
    await shown(calculator, 'Not Connected');
    await shown(calculator, 'Connect your TI-84 CE via USB');
    await shown(driver, 'No Device');
    assert.deepEqual(await counts(app), [2, 2]);
  });

  // What a calculator that does not answer the details request leaves: detection's words alone.
  const SILENT = { error: 'Protocol error: the calculator did not answer the parameter request.' };
  const calculators = [
    { name: 'a long identity', info: CALCULATOR, model: 'TI-84 Plus CE', id: 'ID: 0A1B2C3D4E5F | OS 5.8.2.0010' },
    { name: 'a short identity and no OS version', info: { ...CALCULATOR, calculator_id: '0A1B', os_version: '' }, id: 'ID: 0A1B' },
    { name: 'an empty model', info: { ...CALCULATOR, model: '' }, model: 'TI-84 Plus CE' },
    {
      name: 'no identity and no OS version',
      info: { connected: true, model: 'TI-84 Plus CE-T' },
      model: 'TI-84 Plus CE-T',
      id: 'ID: ...',
    },
    { name: 'an empty identity', info: { ...CALCULATOR, calculator_id: '', os_version: '5.x' }, id: 'ID: ... | OS 5.x' },
  ].map((c) => ({ ...c, name: `${c.name}, from detection alone`, details: SILENT }));
  calculators.push(
    {
      name: "the calculator's own product name and OS version",
      info: { ...CALCULATOR, os_version: '5.x' },
      details: { value: { ...CALCULATOR_DETAILS, product_name: 'TI-84 Plus CE Python', os_version: '5.8.2.0010' } },
      model: 'TI-84 Plus CE Python',
      id: 'ID: 0A1B2C3D4E5F | OS 5.8.2.0010',
    },
    {
      name: 'details that leave the name and OS version unsaid',
      info: { ...CALCULATOR, model: 'TI-84 Plus CE-T', os_version: '5.x' },
      details: { value: { ...CALCULATOR_DETAILS, product_name: null, os_version: null } },
      model: 'TI-84 Plus CE-T',
      id: 'ID: 0A1B2C3D4E5F | OS 5.x',
    },
  );
  for (const c of calculators) {
    test(`calculator panel with ${c.name}`, async (t) => {
      const app = await open(t, { answers: { detect_calculator: { value: c.info }, get_calculator_info: c.details } });
      const { calculator, error } = panels(app.page);
      await idle(app.page);
      if (c.model) await shown(calculator, c.model);
      if (c.id) assert.equal(await textOf(calculator.getByText(/^ID: /)), c.id);
      assert.deepEqual(await dots(calculator), ['green']);
      assert.equal(await error.count(), 0, 'unanswered details are no error');
    });
  }

  test('exam mode and low battery shown on the Dashboard', async (t) => {
    const EXAM = 'Exam mode is on: apps and programs cannot run until it is turned off';
    const BATTERY = 'Replace the batteries soon';
    const app = await open(t, {
      answers: {
        get_calculator_info: { value: { ...CALCULATOR_DETAILS, product_name: 'TI-84 Plus CE Python', exam_mode: true, battery_ok: false } },
      },
    });
    const { page, bridge } = app;
    const { calculator } = panels(page);
    await idle(page);
    await shown(calculator, 'TI-84 Plus CE Python');
    await shown(calculator, EXAM);
    await shown(calculator, BATTERY);
    assert.equal(await colourOf(calculator, EXAM), 'rgb(252, 211, 77)', 'warnings in amber');
    assert.deepEqual(await dots(calculator), ['green'], 'still connected');
    await app.shot('dashboard-exam-mode');
    // Asked once per refresh, after detection has found the calculator.
    const calls = (await bridge.calls()).map((c) => c.name).filter((n) => n !== 'login');
    assert.deepEqual(calls, ['detect_calculator', 'check_driver_status', 'list_calculators', 'get_calculator_info']);

    // The calculator says nothing of either now: neither line is shown.
    await bridge.answer('get_calculator_info', { value: { ...CALCULATOR_DETAILS, exam_mode: null, battery_ok: null } });
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await idle(page);
    await gone(calculator, EXAM);
    await gone(calculator, BATTERY);
    assert.equal(await bridge.count('get_calculator_info'), 2);
  });

  test('calculator panel without a calculator: "Not Connected" and a red dot', async (t) => {
    const app = await open(t, { answers: { detect_calculator: { value: NO_CALCULATOR } } });
    const { calculator } = panels(app.page);
    await idle(app.page);
    await shown(calculator, 'Not Connected');
    await shown(calculator, 'Connect your TI-84 CE via USB');
    assert.deepEqual(await dots(calculator), ['red']);
  });

  const drivers = [
    { status: DRIVER_READY, texts: ['Driver Ready', DRIVER_READY.detail], dot: ['green'] },
    { status: DRIVER_NOT_REQUIRED, texts: ['No Driver Needed', DRIVER_NOT_REQUIRED.detail], dot: ['yellow'] },
    { status: DRIVER_NO_DEVICE, texts: ['No Device', DRIVER_NO_DEVICE.detail], dot: ['yellow'] },
    { status: DRIVER_ERROR, texts: ['Driver detection failed', DRIVER_ERROR.detail], dot: [], hidden: 'SetupDiGetClassDevs failed' },
    {
      status: DRIVER_WRONG,
      texts: [
        'Wrong Driver Installed',
        'Your calculator was detected but needs a one-time driver setup to enable file transfers.',
        'One-Click Driver Setup',
        'We will install the WinUSB driver for your TI-84 CE',
        'Windows will ask for administrator permission — choose Yes',
        'Your calculator will briefly disconnect and reconnect',
        'This only needs to be done once per computer',
        'Fix Driver',
      ],
      dot: ['yellow'],
    },
  ];
  for (const d of drivers) {
    const state = typeof d.status.state === 'string' ? d.status.state : 'the error form';
    test(`driver panel with ${state}`, async (t) => {
      const app = await open(t, { answers: { check_driver_status: { value: d.status } } });
      const { driver } = panels(app.page);
      await idle(app.page);
      for (const text of d.texts) await shown(driver, text);
      assert.deepEqual(await dots(driver), d.dot);
      if (d.hidden) assert.equal(await driver.getByText(d.hidden).count(), 0, 'the inner error value is not shown');
      if (state === 'WrongDriver') await app.shot('dashboard-driver-wrong');
    });
  }
});

describe('error panel', () => {
  test('a failed refresh: console line, classified error, details on demand, old answers kept, Retry', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    const { calculator, driver, error } = panels(page);
    await idle(page);
    await shown(calculator, 'TI-84 Plus CE');
    assert.equal(await error.count(), 0);

    const raw = 'No calculator found. Make sure it is plugged in.';
    await bridge.answer('detect_calculator', { error: raw });
    await bridge.answer('check_driver_status', { value: DRIVER_NO_DEVICE });
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await error.waitFor();
    await shown(error, CLASSES.calculator[0]);
    await shown(error, CLASSES.calculator[1]);
    assert.equal(await isShown(error, raw), false, 'details start closed');
    await until(() => assert.equal(app.consoleStartingWith('Dashboard refresh failed:').length, 1));
    assert.match(app.consoleStartingWith('Dashboard refresh failed:')[0].text, /No calculator found/);
    await shown(calculator, 'TI-84 Plus CE');
    await shown(driver, 'Driver Ready');
    assert.equal(await isShown(driver, 'No Device'), false, 'the successful half is not stored either');

    await error.getByRole('button', { name: 'Show details', exact: true }).click();
    await shown(error, raw);
    await app.shot('dashboard-error');
    const select = await error.getByText(raw, { exact: true }).evaluate((e) => [
      getComputedStyle(e).userSelect,
      getComputedStyle(document.body).userSelect,
    ]);
    assert.deepEqual(select, ['text', 'none'], 'only the raw details can be selected');
    await error.getByRole('button', { name: 'Hide details', exact: true }).click();
    await gone(error, raw);

    await bridge.answer('detect_calculator', { defer: true });
    await bridge.answer('check_driver_status', { defer: true });
    await error.getByRole('button', { name: 'Retry', exact: true }).click();
    await until(async () => assert.equal(await bridge.pendingCount(), 2));
    await page.getByRole('button', { name: 'Refreshing...', exact: true }).waitFor();
    await until(async () => assert.equal(await error.count(), 0), 2000);
    await bridge.settle('detect_calculator', { value: NO_CALCULATOR });
    await bridge.settle('check_driver_status', { value: DRIVER_NO_DEVICE });
    await idle(page);
    assert.equal(await error.count(), 0);
    await shown(calculator, 'Not Connected');
    await shown(driver, 'No Device');
  });

  const raws = [
    ['No calculator found', 'calculator'],
    ['Device not found on the bus', 'calculator'],
    ['The calculator is NOT CONNECTED', 'calculator'],
    ['USB cable unplugged during the call', 'calculator'],
    ['USB access was denied. The calculator driver may be missing or broken', 'driver'],
    ['Wrong driver bound to the device', 'driver'],
    ['WinUSB could not open the device: timed out', 'driver'],
    ['Failed to download app: Connection refused', 'network'],
    ['The request timed out', 'network'],
    ['Request timeout after 30 s', 'network'],
    ['DNS lookup failed', 'network'],
    ['Failed to fetch', 'network'],
    ['Not logged in', 'session'],
    ['HTTP 401 from the server', 'session'],
    ['Your session has expired', 'session'],
    ['Transfer aborted by the calculator', 'interrupted'],
    ['The calculator was disconnected during the send', 'interrupted'],
    ['No device; also the network is down', 'calculator'],
    ['The app digest does not match', 'other'],
  ];
  test('the classifier: first matching rule, any case, anywhere in the text', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    const { error } = panels(page);
    await idle(page);
    for (const [raw, kind] of raws) {
      await bridge.answer('detect_calculator', { error: raw });
      const asked = await bridge.count('detect_calculator');
      await page.getByRole('button', { name: 'Refresh', exact: true }).click();
      await until(async () => assert.equal(await bridge.count('detect_calculator'), asked + 1));
      await idle(page);
      const [title, hint] = CLASSES[kind];
      assert.equal(await isShown(error, title), true, `${JSON.stringify(raw)} → ${title}`);
      assert.equal(await isShown(error, hint), true);
    }
  });

  test('offline, every error reads "No internet connection"', async (t) => {
    const app = await open(t);
    const { page, bridge, context } = app;
    const { error } = panels(page);
    await idle(page);
    await context.setOffline(true);
    await bridge.answer('detect_calculator', { error: 'No calculator found' });
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await error.waitFor();
    await shown(error, CLASSES.offline);
    const hint = await textOf(error.getByText(/^You appear to be offline\./));
    assert.match(hint, /download/i);
    assert.match(hint, /USB/);
    await error.getByRole('button', { name: 'Show details', exact: true }).click();
    await shown(error, 'No calculator found');
    await app.shot('dashboard-offline');

    await context.setOffline(false);
    await error.getByRole('button', { name: 'Retry', exact: true }).click();
    await shown(error, CLASSES.calculator[0]);
  });
});

describe('poll', () => {
  /** [list_calculators, check_driver_status, detect_calculator] call counts. */
  async function looks(app) {
    return [
      await app.bridge.count('list_calculators'),
      await app.bridge.count('check_driver_status'),
      await app.bridge.count('detect_calculator'),
    ];
  }

  test('every 5000 ms: the driver state and the list; a calculator plugged in or out means a full refresh', async (t) => {
    const app = await open(t, {
      answers: {
        list_calculators: { value: [] },
        detect_calculator: { value: NO_CALCULATOR },
        check_driver_status: { value: DRIVER_NO_DEVICE },
      },
    });
    const { page, bridge } = app;
    const { calculator, driver } = panels(page);
    await idle(page);
    await shown(calculator, 'Not Connected');
    assert.deepEqual(await looks(app), [1, 1, 1]);

    await app.tick(4999);
    assert.deepEqual(await looks(app), [1, 1, 1], 'the first tick comes 5000 ms after opening');
    await app.tick(1);
    await until(async () => assert.deepEqual(await looks(app), [2, 2, 1]));

    // The calculator appears on the list: a full refresh follows.
    await bridge.answer('check_driver_status', { value: DRIVER_READY });
    await bridge.answer('list_calculators', { value: listed(1) });
    await bridge.answer('detect_calculator', { defer: true });
    await app.tick(5000);
    await until(async () => assert.deepEqual(await looks(app), [4, 4, 2]));
    await page.getByRole('button', { name: 'Refreshing...', exact: true }).waitFor();
    await bridge.settle('detect_calculator', { value: CALCULATOR });
    await idle(page);
    await shown(calculator, 'TI-84 Plus CE');
    await shown(driver, 'Driver Ready');

    // The same list: the calculator is not asked again; the driver card follows its status.
    await bridge.answer('check_driver_status', { value: DRIVER_NO_DEVICE });
    await app.tick(5000);
    await until(async () => assert.deepEqual(await looks(app), [5, 5, 2]));
    await shown(driver, 'No Device');
    assert.equal(await isShown(calculator, 'TI-84 Plus CE'), true);

    // Unplugged: the list is empty, and the refresh shows it.
    await bridge.answer('list_calculators', { value: [] });
    await bridge.answer('detect_calculator', { value: NO_CALCULATOR });
    await app.tick(5000);
    await shown(calculator, 'Not Connected');
    assert.deepEqual(await looks(app), [7, 7, 3]);
  });

  test('poll failures are silent; a failed driver query skips the list', async (t) => {
    const app = await open(t, { answers: { detect_calculator: { value: NO_CALCULATOR } } });
    const { page, bridge } = app;
    await idle(page);
    await bridge.answer('check_driver_status', { error: 'Driver check failed: stopped' });
    await app.tick(5000);
    await until(async () => assert.deepEqual(await looks(app), [1, 2, 1]));
    await bridge.answer('check_driver_status', { value: DRIVER_NO_DEVICE });
    await bridge.answer('list_calculators', { error: 'USB task failed: stopped' });
    await app.tick(5000);
    await until(async () => assert.deepEqual(await looks(app), [2, 3, 1]));
    await shown(panels(page).driver, 'No Device');
    assert.equal(await panels(page).error.count(), 0);
    assert.equal(app.consoleStartingWith('Dashboard refresh failed:').length, 0);
  });

  test('leaving the Dashboard stops its poll', async (t) => {
    const app = await open(t, { answers: { detect_calculator: { value: NO_CALCULATOR } } });
    const { page } = app;
    await idle(page);
    await page.getByRole('link', { name: 'Settings', exact: true }).click();
    await shown(page, 'Driver Tools');
    const before = await looks(app);
    await app.tick(20_000);
    assert.deepEqual(await looks(app), before);
  });
});

describe('one-click driver setup', () => {
  async function toConfirm(t, answers = {}) {
    const app = await open(t, { answers: { check_driver_status: { value: DRIVER_WRONG }, ...answers } });
    const { page } = app;
    const { driver } = panels(page);
    await idle(page);
    await driver.getByRole('button', { name: 'Fix Driver', exact: true }).click();
    await shown(driver, 'Ready to install the WinUSB driver. This requires administrator privileges. Continue?');
    return app;
  }

  test('"Fix Driver" asks first; "Cancel" goes back without installing', async (t) => {
    const app = await toConfirm(t);
    const { driver } = panels(app.page);
    await app.shot('dashboard-driver-confirm');
    assert.equal(await app.bridge.count('fix_driver'), 0);
    await driver.getByRole('button', { name: 'Cancel', exact: true }).click();
    await shown(driver, 'One-Click Driver Setup');
    assert.equal(await app.bridge.count('fix_driver'), 0);
  });

  for (const after of [
    { name: 'the driver is ready', status: DRIVER_READY, shows: 'Driver Ready', note: false },
    { name: 'the status still reads WrongDriver', status: DRIVER_WRONG, shows: 'Wrong Driver Installed', note: true },
  ]) {
    test(`"Install Driver" to "done", then a refresh in which ${after.name}`, async (t) => {
      const app = await toConfirm(t, { fix_driver: { defer: true } });
      const { page, bridge } = app;
      const { driver } = panels(page);
      await driver.getByRole('button', { name: 'Install Driver', exact: true }).click();
      await shown(
        driver,
        'Installing WinUSB driver... If Windows asks for permission, choose Yes. This may take up to a minute.',
      );
      await until(async () => assert.equal(await bridge.count('fix_driver'), 1));
      assert.deepEqual((await bridge.calls('fix_driver'))[0].args, {});
      await app.shot('dashboard-driver-installing');
      const before = await counts(app);

      await bridge.answer('check_driver_status', { value: after.status });
      await bridge.settle('fix_driver', { value: DRIVER_READY });
      await until(async () => assert.deepEqual(await counts(app), [before[0] + 1, before[1] + 1]));
      await idle(page);
      await shown(driver, after.shows);
      assert.equal(await isShown(driver, 'Driver installed successfully!'), after.note);
      if (after.note) await app.shot('dashboard-driver-done');
    });
  }

  test('"Install Driver" to "error" with the error text; "Try Again" goes back to the start', async (t) => {
    const failure = 'The driver installation was cancelled: administrator permission was refused.';
    const app = await toConfirm(t, { fix_driver: { error: failure } });
    const { page, bridge } = app;
    const { driver } = panels(page);
    const before = await counts(app);
    await driver.getByRole('button', { name: 'Install Driver', exact: true }).click();
    await shown(driver, 'Driver installation failed.');
    await shown(driver, failure);
    await app.shot('dashboard-driver-error');
    await app.tick(0);
    assert.deepEqual(await counts(app), before, 'no refresh after a failed install');
    await driver.getByRole('button', { name: 'Try Again', exact: true }).click();
    await shown(driver, 'One-Click Driver Setup');
    await gone(driver, failure);
    assert.equal(await bridge.count('fix_driver'), 1);
  });
});
