// The screens with one and with several calculators connected: the Dashboard's card per calculator,
// Transfer's choice of calculator, "Install on all" with a row per calculator, its summary and
// "Retry failed", and a class of thirty.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DRIVER_LINUX_READY, listed } from '../fake-bridge.mjs';
import { dots, isShown, openApp, shown, startSuite, textOf, until } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options) {
  const app = await openApp(suite, options);
  t.after(() => app.close());
  return app;
}

const FULL =
  'The calculator rejected the application (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again.';

/** Each row as [device, status, the row's status line]. */
function rows(page) {
  return page.getByTestId('set-row').evaluateAll((all) =>
    all.map((row) => [row.dataset.device, row.dataset.status, row.querySelector('.set-row-status').innerText.trim()]),
  );
}

const rowWidths = (page) =>
  page.getByTestId('set-row').evaluateAll((all) => all.map((row) => row.querySelector('[data-testid="progress-fill"]').style.width));

/** Waits for the Dashboard's "Refresh" button to be back (loading over). */
async function idle(page) {
  const refresh = page.getByRole('button', { name: 'Refresh', exact: true });
  await refresh.waitFor();
  await until(async () => assert.ok(await refresh.isEnabled()));
}

const tiles = (page) =>
  page.getByTestId('calculator-tile').evaluateAll((all) => all.map((tile) => tile.innerText.replace(/\s+/g, ' ').trim()));

describe('Dashboard', () => {
  test('one calculator: the card as ever, no card per calculator', async (t) => {
    const app = await open(t, { path: '/dashboard' });
    await idle(app.page);
    await shown(app.page.getByTestId('calculator-panel'), 'TI-84 Plus CE');
    assert.equal(await app.page.getByTestId('calculator-tile').count(), 0);
    assert.equal(await isShown(app.page, 'Connected Calculators'), false);
  });

  test('three calculators, one waiting for its USB access setup: counted, and a card for each', async (t) => {
    const three = listed(3, { 1: { calculator_id: null, usb_access: 'WrongDriver' } });
    const app = await open(t, {
      path: '/dashboard',
      answers: { list_calculators: { value: three }, check_driver_status: { value: DRIVER_LINUX_READY } },
    });
    const { page, bridge } = app;
    await idle(page);
    const panel = page.getByTestId('calculator-panel');
    await shown(panel, '3 Calculators Connected');
    await shown(panel, '2 of 3 ready for transfers');
    assert.deepEqual(await dots(panel), ['yellow']);
    await shown(page, 'Connected Calculators');
    assert.deepEqual(await tiles(page), [
      'ID 0A1B2C3D01 USB port 1-1 USB access ready',
      'TI-84 Plus CE USB port 1-2 Waiting for the one-time USB access setup',
      'ID 0A1B2C3D03 USB port 1-3 USB access ready',
    ]);
    assert.deepEqual(await dots(page.locator('.calculator-grid')), ['green', 'yellow', 'green']);
    assert.equal(await bridge.count('get_calculator_info'), 0, 'none is asked about itself');
    await app.shot('dashboard-three');

    // The second one's setup done: the next poll's list differs, and the cards follow.
    await bridge.answer('list_calculators', { value: listed(3) });
    await app.tick(5000);
    await shown(panel, 'All ready for transfers');
    assert.deepEqual(await dots(page.locator('.calculator-grid')), ['green', 'green', 'green']);
    // Back to one: the card as ever.
    await bridge.answer('list_calculators', { value: listed(1) });
    await app.tick(5000);
    await shown(panel, 'TI-84 Plus CE');
    assert.equal(await page.getByTestId('calculator-tile').count(), 0);
  });

  test('a class of thirty: the cards scroll inside theirs', async (t) => {
    const app = await open(t, { path: '/dashboard', answers: { list_calculators: { value: listed(30) } } });
    const { page } = app;
    await idle(page);
    await shown(page.getByTestId('calculator-panel'), '30 Calculators Connected');
    const grid = page.locator('.calculator-grid');
    const box = await grid.evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
    assert.ok(box.scroll > box.client * 2 && box.client <= 400, JSON.stringify(box));
    await page.getByText('Connected Calculators', { exact: true }).evaluate((e) => e.scrollIntoView());
    await app.shot('dashboard-thirty');
  });
});

describe('Transfer', () => {
  test('one calculator: no choice of calculator, no "Install on all"', async (t) => {
    const app = await open(t, { path: '/transfer' });
    const { page, bridge } = app;
    await page.getByText('QuillBox', { exact: true }).click();
    await page.getByRole('button', { name: 'Transfer QuillBox', exact: true }).waitFor();
    assert.equal(await page.getByTestId('target-bar').count(), 0);
    assert.equal(await page.getByRole('button', { name: /^Install on all/ }).count(), 0);
    assert.equal(await bridge.count('detect_calculator'), 0, 'the list stands in for detection');
  });

  test('three calculators: "Install on all 3 calculators", the second fails, "Retry failed" installs it', async (t) => {
    const app = await open(t, { path: '/transfer', answers: { list_calculators: { value: listed(3) } } });
    const { page, bridge } = app;
    await shown(page, '3 calculators connected');
    const target = page.getByRole('combobox', { name: 'Transfers go to' });
    assert.deepEqual(await target.locator('option').allInnerTexts(), [
      'ID 0A1B2C3D01 · USB port 1-1',
      'ID 0A1B2C3D02 · USB port 1-2',
      'ID 0A1B2C3D03 · USB port 1-3',
    ]);
    await page.getByText('QuillBox', { exact: true }).click();
    await app.shot('transfer-three-idle');

    await bridge.answer('transfer_app', { defer: true });
    await page.getByRole('button', { name: 'Install on all 3 calculators', exact: true }).click();
    await shown(page, 'Installing QuillBox on 3 calculators');
    await until(async () => assert.equal(await bridge.pendingCount('transfer_app'), 1));
    assert.deepEqual((await bridge.calls('transfer_app')).map((c) => c.args), [
      { appId: 'quillbox', devices: ['1-1', '1-2', '1-3'] },
    ]);
    await until(async () => assert.equal(await bridge.listenerCount(), 1));
    const polled = await bridge.count('list_calculators');

    // The shared download first, then each calculator's own events in its own row.
    await bridge.emit('transfer-progress', { stage: 'downloading', progress: 0.4, message: 'Downloading QuillBox' });
    await shown(page.getByTestId('set-shared'), 'Downloading QuillBox');
    assert.deepEqual(await rows(page), [
      ['1-1', 'waiting', 'Waiting'],
      ['1-2', 'waiting', 'Waiting'],
      ['1-3', 'waiting', 'Waiting'],
    ]);
    await bridge.emit('transfer-progress', { stage: 'transferring', progress: 0.5, message: 'Sending QBOX.8ek', device: '1-1' });
    await bridge.emit('transfer-progress', { stage: 'retrying', progress: 0.2, message: 'Trying once more', device: '1-2' });
    await bridge.emit('transfer-progress', { stage: 'transferring', progress: 0.25, message: 'Sending QBOX.8ek', device: '1-3' });
    await until(async () =>
      assert.deepEqual(await rows(page), [
        ['1-1', 'sending', 'Sending QBOX.8ek'],
        ['1-2', 'sending', 'Trying once more'],
        ['1-3', 'sending', 'Sending QBOX.8ek'],
      ]),
    );
    assert.deepEqual(await rowWidths(page), ['50%', '20%', '25%']);
    assert.equal(await page.getByTestId('set-shared').count(), 0, 'the shared step gives way to the rows');
    await shown(page, 'Do not disconnect the calculators during the transfer.');
    await app.shot('transfer-three-installing');
    await app.tick(9000);
    assert.equal(await bridge.count('list_calculators'), polled, 'no poll while installing');

    await bridge.settle('transfer_app', {
      value: {
        results: [
          { device: '1-1', ok: true, error: null },
          { device: '1-2', ok: false, error: FULL },
          { device: '1-3', ok: true, error: null },
        ],
      },
    });
    await shown(page, '2 installed, 1 failed');
    assert.deepEqual(await rows(page), [
      ['1-1', 'done', 'Installed'],
      ['1-2', 'failed', 'Failed: Calculator memory full'],
      ['1-3', 'done', 'Installed'],
    ]);
    const failed = page.locator('[data-device="1-2"]');
    await shown(failed, FULL);
    await shown(failed, 'The calculator has no room left for this. Delete or archive something on it (the Calculator screen shows what takes the room), then try again.');
    assert.equal(await bridge.listenerCount(), 0);
    await app.shot('transfer-three-summary');

    await bridge.answer('transfer_app', { defer: true });
    await page.getByRole('button', { name: 'Retry failed', exact: true }).click();
    await until(async () => assert.equal(await bridge.pendingCount('transfer_app'), 1));
    assert.deepEqual((await bridge.calls('transfer_app')).at(-1).args, { appId: 'quillbox', devices: ['1-2'] });
    await until(async () =>
      assert.deepEqual(await rows(page), [
        ['1-1', 'done', 'Installed'],
        ['1-2', 'waiting', 'Waiting'],
        ['1-3', 'done', 'Installed'],
      ]),
    );
    await bridge.settle('transfer_app', { value: { results: [{ device: '1-2', ok: true, error: null }] } });
    await shown(page, '3 installed');
    assert.equal(await page.getByRole('button', { name: 'Retry failed', exact: true }).count(), 0);
    assert.deepEqual(await rowWidths(page), ['100%', '100%', '100%']);

    await page.getByRole('button', { name: 'Transfer Another App', exact: true }).click();
    await shown(page, 'Select App to Transfer');
  });

  test('the calculator chosen gets the single transfer', async (t) => {
    const app = await open(t, { path: '/transfer', answers: { list_calculators: { value: listed(3) } } });
    const { page, bridge } = app;
    await page.getByRole('combobox', { name: 'Transfers go to' }).selectOption('1-3');
    await page.getByText('Lumenpad+', { exact: true }).click();
    await page.getByRole('button', { name: 'Transfer Lumenpad+', exact: true }).click();
    await shown(page, 'Transfer Complete!');
    assert.deepEqual((await bridge.calls('transfer_app')).map((c) => c.args), [{ appId: 'lumenpad', device: '1-3' }]);
  });

  test('a class of thirty: the rows scroll inside their card', async (t) => {
    const thirty = listed(30, { 6: { calculator_id: null, usb_access: 'WrongDriver' } });
    const app = await open(t, { path: '/transfer', answers: { list_calculators: { value: thirty } } });
    const { page, bridge } = app;
    await page.getByText('QuillBox', { exact: true }).click();
    await bridge.answer('transfer_app', { defer: true });
    await page.getByRole('button', { name: 'Install on all 30 calculators', exact: true }).click();
    await until(async () => assert.equal(await bridge.pendingCount('transfer_app'), 1));
    await bridge.settle('transfer_app', {
      value: {
        results: thirty.map(({ device }, index) =>
          index === 6
            ? { device, ok: false, error: 'USB access was denied. The calculator driver may be missing or broken' }
            : index === 20
              ? { device, ok: false, error: FULL }
              : { device, ok: true, error: null },
        ),
      },
    });
    await shown(page, '28 installed, 2 failed');
    const list = page.locator('.set-rows');
    const box = await list.evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
    assert.ok(box.scroll > box.client * 2 && box.client <= 400, JSON.stringify(box));
    // The summary and its buttons come before the list, not thirty rows further down.
    const summary = await page.getByText('28 installed, 2 failed', { exact: true }).boundingBox();
    const listBox = await list.boundingBox();
    assert.ok(summary.y < listBox.y && listBox.y - summary.y < 80, JSON.stringify([summary, listBox]));
    await page.locator('.set-card').evaluate((card) => card.scrollIntoView());
    await app.shot('transfer-thirty-summary');
    await list.evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await page.locator('[data-device="1-21"]').scrollIntoViewIfNeeded();
    assert.equal(await textOf(page.locator('[data-device="1-21"] .set-row-status')), 'Failed: Calculator memory full');
    assert.equal(await isShown(page, 'Retry failed'), true);
  });
});

describe('Calculator screen', () => {
  test('one calculator: no choice, and no command names a calculator', async (t) => {
    const app = await open(t, { path: '/calculator' });
    const { page, bridge } = app;
    await page.locator('.variable-table tbody tr').first().waitFor();
    assert.equal(await page.getByTestId('target-bar').count(), 0);
    const named = (await bridge.calls()).filter((c) => 'device' in c.args);
    assert.deepEqual(named, []);
  });

  test('three calculators: the one shown is chosen, and its commands name it', async (t) => {
    const app = await open(t, { path: '/calculator', answers: { list_calculators: { value: listed(3) } } });
    const { page, bridge } = app;
    await page.locator('.variable-table tbody tr').first().waitFor();
    const choice = page.getByRole('combobox', { name: 'Showing' });
    assert.equal(await choice.inputValue(), '1-1');
    await app.shot('calculator-three');
    await choice.selectOption('1-3');
    await until(async () => assert.deepEqual((await bridge.calls('list_variables')).map((c) => c.args.device), ['1-1', '1-3']));
    await page.locator('.variable-table tbody tr').first().waitFor();
    await page.getByRole('button', { name: 'Take Screenshot', exact: true }).click();
    await until(async () => assert.deepEqual((await bridge.calls('take_screenshot')).map((c) => c.args), [{ device: '1-3' }]));
  });
});
