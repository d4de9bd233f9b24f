// The Transfer screen (choice, poll, phases) and the progress view it shows while installing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { listed } from '../fake-bridge.mjs';
import { gone, isShown, openApp, shown, startSuite, textOf, until } from '../harness.mjs';
import { CLASSES } from '../error-texts.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options = {}) {
  const app = await openApp(suite, { path: '/transfer', ...options });
  t.after(() => app.close());
  await shown(app.page, 'Transfer');
  return app;
}

const NOT_CONNECTED_TEXTS = [
  'Calculator Not Connected',
  'Connect your TI-84 CE via USB to begin a transfer. Make sure the WinUSB driver is installed (check the Dashboard).',
];

/** The start button, whatever it reads (it is the only full-width primary button of the idle card). */
function startButton(page) {
  return page.getByRole('button', { name: /^(Connect Calculator First|Select an App|Transfer .+)$/ });
}

async function choose(page, name) {
  await page.getByText(name, { exact: true }).click();
}

/** What the progress view draws. */
async function progressView(page) {
  return page.evaluate(() => {
    const get = (id) => document.querySelector(`[data-testid="${id}"]`);
    const segments = Array.from(document.querySelectorAll('[data-testid="progress-segment"]'));
    return {
      width: get('progress-fill')?.style.width ?? null,
      percent: get('progress-percent')?.textContent.trim() ?? null,
      lit: segments.map((s) => s.getAttribute('data-lit') === 'true'),
      glow: get('progress-glow') ? get('progress-glow').style.left : null,
    };
  });
}

/** The fill's gradient ends per stage, as computed colours. */
const GRADIENTS = {
  preparing: ['rgb(107, 114, 128)', 'rgb(156, 163, 175)'],
  handshake: ['rgb(59, 130, 246)', 'rgb(96, 165, 250)'],
  downloading: ['rgb(168, 85, 247)', 'rgb(192, 132, 252)'],
  verifying: ['rgb(245, 158, 11)', 'rgb(251, 191, 36)'],
  complete: ['rgb(16, 185, 129)', 'rgb(52, 211, 153)'],
  other: ['rgb(92, 100, 244)', 'rgb(123, 141, 251)'],
};

const lit = (n) => [0, 1, 2, 3, 4].map((k) => k < n);

/** Starts a transfer of `name` (transfer_app held back until the test settles it). */
async function startTransfer(app, name = 'QuillBox') {
  const { page } = app;
  await app.bridge.answer('transfer_app', { defer: true });
  await choose(page, name);
  await page.getByRole('button', { name: `Transfer ${name}`, exact: true }).click();
  await shown(page, 'Transferring');
  await until(async () => assert.equal(await app.bridge.pendingCount('transfer_app'), 1));
  await until(async () => assert.equal(await app.bridge.listenerCount(), 1));
}

describe('Transfer screen', () => {
  test('idle: the two apps as one choice group; the button names the chosen app', async (t) => {
    const app = await open(t);
    const { page } = app;
    for (const text of [
      'Send apps to your TI-84 CE via USB',
      'Select App to Transfer',
      'QuillBox',
      'Lightweight CAS engine',
      'Lumenpad+',
      'Full-featured CAS with calculus',
    ]) {
      await shown(page, text);
    }
    const radios = page.locator('input[type="radio"]');
    assert.equal(await radios.count(), 2);
    assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.name)), ['app', 'app']);
    const top = async (text) => (await page.getByText(text, { exact: true }).boundingBox()).y;
    assert.ok((await top('QuillBox')) < (await top('Lumenpad+')));

    await until(async () => assert.equal(await textOf(startButton(page)), 'Select an App'));
    assert.ok(await startButton(page).isDisabled());
    assert.equal(await isShown(page, NOT_CONNECTED_TEXTS[0]), false);

    await choose(page, 'Lumenpad+');
    await until(async () => assert.equal(await textOf(startButton(page)), 'Transfer Lumenpad+'));
    assert.ok(await startButton(page).isEnabled());
    assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.checked)), [false, true]);
    await app.shot('transfer-idle');
    await choose(page, 'QuillBox');
    await until(async () => assert.equal(await textOf(startButton(page)), 'Transfer QuillBox'));
  });

  test('poll at once and every 3000 ms; without a calculator the amber card and a held button', async (t) => {
    const app = await open(t, { answers: { list_calculators: { value: [] } } });
    const { page, bridge } = app;
    for (const text of NOT_CONNECTED_TEXTS) await shown(page, text);
    await choose(page, 'QuillBox');
    await until(async () => assert.equal(await textOf(startButton(page)), 'Connect Calculator First'));
    assert.ok(await startButton(page).isDisabled(), 'disabled even with an app chosen');
    await app.shot('transfer-not-connected');
    assert.equal(await bridge.count('list_calculators'), 1);

    await app.tick(2999);
    assert.equal(await bridge.count('list_calculators'), 1);
    await bridge.answer('list_calculators', { value: listed(1) });
    await app.tick(1);
    await until(async () => assert.equal(await bridge.count('list_calculators'), 2));
    await gone(page, NOT_CONNECTED_TEXTS[0]);
    await until(async () => assert.equal(await textOf(startButton(page)), 'Transfer QuillBox'));
    assert.ok(await startButton(page).isEnabled());

    await bridge.answer('list_calculators', { error: 'USB task failed: stopped' });
    await app.tick(3000);
    await until(async () => assert.equal(await bridge.count('list_calculators'), 3));
    assert.ok(await startButton(page).isEnabled(), 'a failed poll keeps the last answer');
    assert.equal(await isShown(page, NOT_CONNECTED_TEXTS[0]), false);
  });

  test('a poll answer still on its way when the transfer starts is dropped', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await choose(page, 'QuillBox');
    await bridge.answer('list_calculators', { defer: true });
    await app.tick(3000);
    await until(async () => assert.equal(await bridge.pendingCount('list_calculators'), 1));
    await startTransfer(app, 'QuillBox');
    await bridge.settle('list_calculators', { value: [] });
    await app.tick(0);
    assert.equal(await isShown(page, NOT_CONNECTED_TEXTS[0]), false, 'the info stays as it was when the transfer began');
  });

  test('from choice to success; the poll pauses while transferring; "Transfer Another App" clears the choice', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await startTransfer(app, 'Lumenpad+');
    assert.deepEqual((await bridge.calls('transfer_app')).map((c) => c.args), [{ appId: 'lumenpad' }]);
    await shown(page, 'Do not disconnect your calculator during the transfer.');
    await shown(page, 'Initializing...');
    assert.deepEqual(await progressView(page), { width: '0%', percent: '0%', lit: lit(1), glow: null });

    const polled = await bridge.count('list_calculators');
    await app.tick(9000);
    assert.equal(await bridge.count('list_calculators'), polled, 'no poll while transferring');

    await bridge.settle('transfer_app', { value: null });
    for (const text of ['Transfer Complete!', 'The app has been successfully installed on your TI-84 CE.']) {
      await shown(page, text);
    }
    assert.equal(await bridge.listenerCount(), 0, 'the progress view unsubscribed');
    await until(async () => assert.equal(await bridge.count('list_calculators'), polled + 1));
    await app.shot('transfer-success');

    await page.getByRole('button', { name: 'Transfer Another App', exact: true }).click();
    await until(async () => assert.equal(await textOf(startButton(page)), 'Select an App'));
    assert.ok(await startButton(page).isDisabled());
    const radios = page.locator('input[type="radio"]');
    assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.checked)), [false, false]);
  });

  test('to error: the classified error with its raw text; "Retry" starts the same app even without a calculator', async (t) => {
    const raw = 'Transfer failed twice. First attempt: The calculator was disconnected during the send. Retry: Calculator disconnected during the send.';
    const app = await open(t);
    const { page, bridge } = app;
    await startTransfer(app, 'QuillBox');
    await bridge.progress('error', 0, raw);
    await shown(page, raw);
    assert.deepEqual(await progressView(page), { width: '0%', percent: '0%', lit: lit(0), glow: null });
    await bridge.settle('transfer_app', { error: raw });

    for (const text of [...CLASSES.interrupted, raw]) await shown(page, text);
    assert.equal(await isShown(page, 'Transferring'), false);
    await app.shot('transfer-error');

    await bridge.answer('list_calculators', { value: [] });
    await app.tick(3000);
    await shown(page, NOT_CONNECTED_TEXTS[0]);
    const retry = page.getByRole('button', { name: 'Retry', exact: true });
    assert.ok(await retry.isEnabled(), 'Retry is not held back by the connection');
    await bridge.answer('transfer_app', { defer: true });
    await retry.click();
    await shown(page, 'Transferring');
    await shown(page, 'Initializing...');
    await until(async () => assert.equal(await bridge.pendingCount('transfer_app'), 1));
    assert.deepEqual((await bridge.calls('transfer_app')).map((c) => c.args), [{ appId: 'quillbox' }, { appId: 'quillbox' }]);
    await bridge.settle('transfer_app', { value: null });
    await shown(page, 'Transfer Complete!');
  });

  test('"Cancel" after an error goes back to idle with no app chosen', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await startTransfer(app, 'Lumenpad+');
    await bridge.settle('transfer_app', { error: 'Failed to download app: connection reset by peer' });
    await shown(page, CLASSES.network[0]);
    await page.getByRole('button', { name: 'Cancel', exact: true }).click();
    await shown(page, 'Select App to Transfer');
    await until(async () => assert.equal(await textOf(startButton(page)), 'Select an App'));
    await gone(page, CLASSES.network[0]);
  });

  test('an error while offline reads "No internet connection"', async (t) => {
    const app = await open(t);
    const { page, bridge, context } = app;
    await startTransfer(app);
    await context.setOffline(true);
    await bridge.settle('transfer_app', { error: 'Calculator not connected' });
    await shown(page, CLASSES.offline);
    await shown(page, 'Calculator not connected');
  });

  test('leaving during a transfer: back on Transfer it starts idle, with no word of the outcome', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await startTransfer(app);
    await page.getByRole('link', { name: 'Dashboard', exact: true }).click();
    await shown(page, 'Available Apps');
    assert.equal(await bridge.listenerCount(), 0);
    await bridge.settle('transfer_app', { value: null });
    await bridge.progress('complete', 1, 'Done');
    await page.getByRole('link', { name: 'Transfer', exact: true }).click();
    await shown(page, 'Select App to Transfer');
    await until(async () => assert.equal(await textOf(startButton(page)), 'Select an App'));
    assert.equal(await isShown(page, 'Transfer Complete!'), false);
  });
});

describe('progress view', () => {
  test('draws each event: width, percentage, segments, glow, message', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await startTransfer(app);
    const steps = [
      { event: ['connecting', 0.02, 'Connecting to the calculator'], view: { width: '2%', percent: '2%', lit: lit(0), glow: null } },
      { event: ['downloading', 0.125, 'Downloading QuillBox'], view: { width: '13%', percent: '13%', lit: lit(2), glow: null } },
      { event: ['verifying', 0.3, 'Verifying files'], view: { width: '30%', percent: '30%', lit: lit(3), glow: null } },
      {
        event: ['transferring', 0.42, 'Sending QBOX.8xp'],
        view: { width: '42%', percent: '42%', lit: lit(4), glow: 'calc(42% - 12px)' },
        shot: 'transfer-progress',
      },
      { event: ['handshake', 0.45, 'Opening the link'], view: { width: '45%', percent: '45%', lit: lit(0), glow: null } },
      {
        event: ['transferring', 0.6, 'Sending QBOX.8xp'],
        view: { width: '60%', percent: '60%', lit: lit(4), glow: 'calc(60% - 12px)' },
      },
      {
        event: ['transferring', 0.55, 'Sending QBOX.8xp'],
        view: { width: '55%', percent: '55%', lit: lit(4), glow: 'calc(55% - 12px)' },
      },
      {
        event: ['retrying', 0.5, 'The transfer failed; trying once more over a fresh connection.'],
        view: { width: '50%', percent: '50%', lit: lit(0), glow: null },
      },
      { event: ['preparing', 0.004, 'Preparing'], view: { width: '0%', percent: '0%', lit: lit(1), glow: null } },
      { event: ['preparing', 0.005, 'Preparing'], view: { width: '1%', percent: '1%', lit: lit(1), glow: null } },
      { event: ['finalizing', 0.99, 'Finishing'], view: { width: '99%', percent: '99%', lit: lit(0), glow: null } },
      { event: ['complete', 1, 'Installed'], view: { width: '100%', percent: '100%', lit: lit(5), glow: null } },
    ];
    for (const step of steps) {
      await bridge.progress(...step.event);
      await shown(page, step.event[2]);
      assert.deepEqual(await progressView(page), step.view, JSON.stringify(step.event));
      const fill = await page.getByTestId('progress-fill').evaluate((e) => getComputedStyle(e).backgroundImage);
      const [from, to] = GRADIENTS[step.event[0]] ?? GRADIENTS.other;
      assert.ok(fill.indexOf(from) >= 0 && fill.indexOf(to) > fill.indexOf(from), `${step.event[0]}: ${fill}`);
      if (step.shot) await app.shot(step.shot);
    }
    // Lit segments in brand-500, the others in the border colour (after their 300 ms fade).
    await until(async () =>
      assert.deepEqual(
        await page.getByTestId('progress-segment').evaluateAll((all) => all.map((e) => getComputedStyle(e).backgroundColor)),
        Array(5).fill('rgb(92, 100, 244)'),
      ),
    );
    await bridge.progress('handshake', 0.1, 'Opening the link again');
    await until(async () =>
      assert.deepEqual(
        await page.getByTestId('progress-segment').evaluateAll((all) => all.map((e) => getComputedStyle(e).backgroundColor)),
        Array(5).fill('rgb(42, 46, 90)'),
      ),
    );
    await gone(page, 'Initializing...');
    await app.shot('transfer-progress-complete');
  });

  test('each transfer starts the view afresh', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await startTransfer(app);
    await bridge.progress('transferring', 0.7, 'Sending QBOX.8xp');
    await shown(page, 'Sending QBOX.8xp');
    await bridge.settle('transfer_app', { error: 'Something odd' });
    await page.getByRole('button', { name: 'Retry', exact: true }).click();
    await shown(page, 'Initializing...');
    assert.deepEqual(await progressView(page), { width: '0%', percent: '0%', lit: lit(1), glow: null });
  });
});
