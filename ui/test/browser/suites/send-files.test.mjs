// The Transfer screen's card for the user's own files: choosing and dropping, the checks, the sending
// one after another with its position, the summary and "Retry Failed".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { CLASSES } from '../error-texts.mjs';
import { gone, isShown, openApp, shown, startSuite, until } from '../harness.mjs';
import { listed } from '../fake-bridge.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

const NOT_FOUND =
  'TI-84 Plus CE not found. Please connect your calculator with a USB cable and make sure it is turned on.';

/** A calculator variable file with one entry named `name` (signature, comment, entry, checksum). */
function variableFile(name, data = [0x03, 0x00, 0xbb, 0x6d, 0x2a]) {
  const text = (s) => [...s].map((c) => c.charCodeAt(0));
  const le16 = (n) => [n & 0xff, n >> 8];
  const field = text(name).concat(Array(8).fill(0)).slice(0, 8);
  const entry = [...le16(13), ...le16(data.length), 0x05, ...field, 0, 0, ...le16(data.length), ...data];
  const comment = text('Saved by a test').concat(Array(42).fill(0)).slice(0, 42);
  return [...text('**TI83F*'), 0x1a, 0x0a, 0, ...comment, ...le16(entry.length), ...entry, 0x12, 0x34];
}

/** A Flash application file: the 78-byte header (signature, name length and name, type 0x24, data length), then the data. */
function flashFile(name, data = Array.from({ length: 200 }, (_, i) => (i * 7) & 0xff), type = 0x24) {
  const header = Array(78).fill(0);
  header.splice(0, 8, ...[...'**TIFL**'].map((c) => c.charCodeAt(0)));
  header[16] = name.length;
  header.splice(17, name.length, ...[...name].map((c) => c.charCodeAt(0)));
  header[49] = type;
  header.splice(74, 4, data.length & 0xff, (data.length >> 8) & 0xff, (data.length >> 16) & 0xff, data.length >>> 24);
  return [...header, ...data];
}

const FILES = {
  'QUILL.8ek': flashFile('QUILL'),
  'cut.8ek': flashFile('CUT').slice(0, 150),
  'os.8eu': flashFile('OS', [1, 2, 3], 0x23),
  'ALPHA.8xp': variableFile('ALPHA'),
  'notes.txt': [...'just some notes\n'].map((c) => c.charCodeAt(0)),
  'GAMMA.8xp': variableFile('GAMMA', Array.from({ length: 300 }, (_, i) => i & 0xff)),
  'cut.8xp': variableFile('CUT').slice(0, 70),
  'empty.8xp': [],
};

async function open(t, options = {}) {
  const app = await openApp(suite, { path: '/transfer', ...options });
  t.after(() => app.close());
  await shown(app.page, 'Send Files from This Computer');
  return app;
}

/** Chooses `names` (keys of FILES) through the card's file chooser. */
async function choose(page, names) {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Choose Files', exact: true }).click();
  await (await chooser).setFiles(names.map((name) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(FILES[name]) })));
}

/** Drops `names` (keys of FILES) on the element `selector`; whether the page took the drop's default. */
async function drop(page, selector, names) {
  return page.evaluate(
    ([sel, files]) => {
      const transfer = new DataTransfer();
      for (const [name, bytes] of files) transfer.items.add(new File([new Uint8Array(bytes)], name));
      const target = document.querySelector(sel);
      const init = { bubbles: true, cancelable: true, dataTransfer: transfer };
      target.dispatchEvent(new DragEvent('dragenter', init));
      const over = new DragEvent('dragover', init);
      target.dispatchEvent(over);
      const dropped = new DragEvent('drop', init);
      target.dispatchEvent(dropped);
      return { over: over.defaultPrevented, drop: dropped.defaultPrevented };
    },
    [selector, names.map((name) => [name, FILES[name]])],
  );
}

const sent = async (bridge) => (await bridge.calls('send_file')).map((c) => c.args);

describe('Send Files from This Computer', () => {
  test('chosen files: a bad one is listed and skipped, the others go out in turn, then the summary and "Retry Failed"', async (t) => {
    const app = await open(t, { answers: { send_file: { defer: true } } });
    const { page, bridge } = app;
    await choose(page, ['ALPHA.8xp', 'notes.txt', 'GAMMA.8xp']);

    await shown(page, 'File 1 of 2');
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual(await sent(bridge), [{ name: 'ALPHA', data: FILES['ALPHA.8xp'] }]);
    await shown(page, 'Initializing...');
    await until(async () => assert.equal(await bridge.listenerCount(), 1));
    await bridge.progress('transferring', 0.5, 'Sending ALPHA (0 of 0 KB)...');
    await shown(page, 'Sending ALPHA (0 of 0 KB)...');
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '50');
    await app.shot('send-files-sending');

    // The app flow waits meanwhile, and nothing polls the calculator.
    const polled = await bridge.count('list_calculators');
    await page.getByText('QuillBox', { exact: true }).click();
    assert.ok(await page.getByRole('button', { name: 'Transfer QuillBox', exact: true }).isDisabled());
    await app.tick(9000);
    assert.equal(await bridge.count('list_calculators'), polled);

    await bridge.settle('send_file', { value: null });
    await shown(page, 'File 2 of 2');
    await shown(page, 'Initializing...');
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual((await sent(bridge))[1], { name: 'GAMMA', data: FILES['GAMMA.8xp'] });
    await bridge.settle('send_file', { error: NOT_FOUND });

    await shown(page, '1 of 3 files arrived');
    const rows = await page.locator('.files-row').evaluateAll((all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, [
      'ALPHA.8xp Arrived',
      'notes.txt Not sent: This is not a calculator file (it starts with neither the signature of a variable file nor that of a Flash application).',
      `GAMMA.8xp Failed: ${CLASSES.calculator[0]} ${CLASSES.calculator[1]} ${NOT_FOUND}`,
    ]);
    assert.ok(await page.getByRole('button', { name: 'Transfer QuillBox', exact: true }).isEnabled());
    await until(async () => assert.equal(await bridge.count('list_calculators'), polled + 1));
    await app.shot('send-files-summary');

    await page.getByRole('button', { name: 'Retry Failed', exact: true }).click();
    await shown(page, 'File 1 of 1');
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual((await sent(bridge)).map((a) => a.name), ['ALPHA', 'GAMMA', 'GAMMA']);
    await bridge.settle('send_file', { value: null });
    await shown(page, '2 of 3 files arrived');
    assert.equal(await isShown(page, 'Retry Failed'), false);
  });

  test('files dropped on the card are taken; a drop anywhere else does nothing', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;

    assert.deepEqual(await drop(page, 'h1', ['ALPHA.8xp']), { over: true, drop: true }, 'the window keeps the page');
    await app.tick(0);
    assert.equal(await bridge.count('send_file'), 0);
    assert.equal(app.path(), '/transfer');

    assert.deepEqual(await drop(page, '[data-testid="files-card"] .drop-zone-text', ['GAMMA.8xp', 'ALPHA.8xp']), {
      over: true,
      drop: true,
    });
    await shown(page, '2 of 2 files arrived');
    assert.deepEqual((await sent(bridge)).map((a) => a.name), ['GAMMA', 'ALPHA']);
  });

  test('only bad files: nothing is sent and each is listed with its reason', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await choose(page, ['cut.8xp', 'empty.8xp']);
    await shown(page, '0 of 2 files arrived');
    await shown(page, 'Not sent: The file is cut short: it ends before the variable it announces.');
    await shown(page, 'Not sent: The file is empty.');
    assert.equal(await bridge.count('send_file'), 0);
    assert.equal(await isShown(page, 'Retry Failed'), false);
  });

  test('a Flash application is named as one and sent through send_file; a damaged one is not sent', async (t) => {
    const app = await open(t, { answers: { send_file: { defer: true } } });
    const { page, bridge } = app;
    await choose(page, ['cut.8ek', 'QUILL.8ek', 'os.8eu', 'ALPHA.8xp']);
    await shown(page, 'File 1 of 2');
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual(await sent(bridge), [{ name: 'QUILL', data: FILES['QUILL.8ek'] }]);
    await bridge.settle('send_file', { value: null });
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    await bridge.settle('send_file', { value: null });

    await shown(page, '2 of 4 files arrived');
    const rows = await page.locator('.files-row').evaluateAll((all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, [
      'cut.8ek Not sent: The file is cut short: it ends before the application it announces.',
      'QUILL.8ek Application QUILL Arrived',
      'os.8eu Not sent: This Flash file does not hold an application.',
      'ALPHA.8xp Arrived',
    ]);
    assert.deepEqual((await sent(bridge)).map((a) => a.name), ['QUILL', 'ALPHA']);
    await page.locator('.files-list').scrollIntoViewIfNeeded();
    await app.shot('send-files-application');
  });

  test('while an app installs, the card takes no files', async (t) => {
    const app = await open(t, { answers: { transfer_app: { defer: true } } });
    const { page, bridge } = app;
    await page.getByText('QuillBox', { exact: true }).click();
    await page.getByRole('button', { name: 'Transfer QuillBox', exact: true }).click();
    await shown(page, 'Transferring');
    assert.ok(await page.getByRole('button', { name: 'Choose Files', exact: true }).isDisabled());
    await drop(page, '[data-testid="files-card"]', ['ALPHA.8xp']);
    await app.tick(0);
    assert.equal(await bridge.count('send_file'), 0);

    await bridge.settle('transfer_app', { value: null });
    await shown(page, 'Transfer Complete!');
    assert.ok(await page.getByRole('button', { name: 'Choose Files', exact: true }).isEnabled());
    await gone(page, 'Transferring');
  });

  test('one calculator: no "Send to all"', async (t) => {
    const app = await open(t);
    await app.page.getByRole('button', { name: 'Choose Files', exact: true }).waitFor();
    assert.equal(await app.page.getByRole('checkbox', { name: /^Send to all/ }).count(), 0);
  });
});

describe('with three calculators', () => {
  const FULL =
    'The calculator rejected the variable (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again.';
  const rows = (page) =>
    page.locator('.files-row').evaluateAll((all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));

  test('files go to the calculator transfers go to', async (t) => {
    const app = await open(t, { answers: { list_calculators: { value: listed(3) } } });
    const { page, bridge } = app;
    await page.getByRole('combobox', { name: 'Transfers go to' }).selectOption('1-2');
    await choose(page, ['ALPHA.8xp']);
    await shown(page, '1 of 1 file arrived');
    assert.deepEqual(await sent(bridge), [{ name: 'ALPHA', data: FILES['ALPHA.8xp'], device: '1-2' }]);
  });

  test('"Send to all 3 calculators": a row per calculator while each file goes, then where each did not arrive, and "Retry Failed"', async (t) => {
    const app = await open(t, { answers: { list_calculators: { value: listed(3) }, send_file: { defer: true } } });
    const { page, bridge } = app;
    await page.getByRole('checkbox', { name: 'Send to all 3 calculators', exact: true }).check();
    await choose(page, ['ALPHA.8xp', 'GAMMA.8xp']);
    await shown(page, 'File 1 of 2');
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual(await sent(bridge), [{ name: 'ALPHA', data: FILES['ALPHA.8xp'], devices: ['1-1', '1-2', '1-3'] }]);
    await until(async () => assert.equal(await bridge.listenerCount(), 1));
    await bridge.emit('transfer-progress', { stage: 'transferring', progress: 0.5, message: 'Sending ALPHA', device: '1-2' });
    const card = page.getByTestId('files-card');
    await shown(card.locator('[data-device="1-2"]'), 'Sending ALPHA');
    assert.deepEqual(await card.getByTestId('set-row').evaluateAll((all) => all.map((r) => r.dataset.status)), [
      'waiting',
      'sending',
      'waiting',
    ]);
    await app.shot('send-files-to-all-sending');
    await bridge.settle('send_file', {
      value: {
        results: [
          { device: '1-1', ok: true, error: null },
          { device: '1-2', ok: false, error: FULL },
          { device: '1-3', ok: true, error: null },
        ],
      },
    });
    await shown(page, 'File 2 of 2');
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual((await sent(bridge))[1].devices, ['1-1', '1-2', '1-3'], 'a failure on one file does not drop the calculator');
    await bridge.settle('send_file', {
      value: { results: ['1-1', '1-2', '1-3'].map((device) => ({ device, ok: true, error: null })) },
    });

    await shown(page, '2 received every file, 1 failed');
    assert.deepEqual(await rows(page), [
      `ALPHA.8xp Arrived on 2 of 3 calculators Failed on ID 0A1B2C3D02: Calculator memory full ${CLASSES.memoryFull[1]} ${FULL}`,
      'GAMMA.8xp Arrived on all 3 calculators',
    ]);
    await page.locator('.files-list').scrollIntoViewIfNeeded();
    await app.shot('send-files-to-all-summary');

    await page.getByRole('button', { name: 'Retry Failed', exact: true }).click();
    await until(async () => assert.equal(await bridge.pendingCount('send_file'), 1));
    assert.deepEqual((await sent(bridge))[2], { name: 'ALPHA', data: FILES['ALPHA.8xp'], devices: ['1-2'] });
    await bridge.settle('send_file', { value: { results: [{ device: '1-2', ok: true, error: null }] } });
    await shown(page, '3 received every file');
    assert.deepEqual(await rows(page), ['ALPHA.8xp Arrived on all 3 calculators', 'GAMMA.8xp Arrived on all 3 calculators']);
    assert.equal(await isShown(page, 'Retry Failed'), false);
  });

  test('a sending to all that fails before any calculator: the reason once, and the retry asks all again', async (t) => {
    const app = await open(t, { answers: { list_calculators: { value: listed(3) } } });
    const { page, bridge } = app;
    await bridge.answer('send_file', { error: 'Not authenticated. Please log in before transferring files.' });
    await page.getByRole('checkbox', { name: 'Send to all 3 calculators', exact: true }).check();
    await choose(page, ['ALPHA.8xp']);
    await shown(page, '0 received the file, 3 failed');
    assert.deepEqual(await rows(page), [
      `ALPHA.8xp Arrived on 0 of 3 calculators Failed: ${CLASSES.session[0]} ${CLASSES.session[1]} Not authenticated. Please log in before transferring files.`,
    ]);
    await bridge.answer('send_file', { value: { results: ['1-1', '1-2', '1-3'].map((device) => ({ device, ok: true, error: null })) } });
    await page.getByRole('button', { name: 'Retry Failed', exact: true }).click();
    await shown(page, '3 received the file');
    assert.deepEqual((await sent(bridge)).map((a) => a.devices), [
      ['1-1', '1-2', '1-3'],
      ['1-1', '1-2', '1-3'],
    ]);
  });
});
