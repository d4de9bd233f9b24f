// The Calculator screen: the listing with its memory bars, the info panel, sorting and filtering, saving
// one and several variables (applications too), deleting after a confirmation, the screenshot, and the
// empty, loading, no-calculator and error states.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { CALCULATOR, CALCULATOR_DETAILS, LISTING, NO_CALCULATOR } from '../fake-bridge.mjs';
import { CLASSES } from '../error-texts.mjs';
import { colourOf, gone, isShown, openApp, shown, startSuite, T0, until } from '../harness.mjs';

let suite;
before(async () => (suite = await startSuite()));
after(() => suite?.stop());

async function open(t, options = {}) {
  const app = await openApp(suite, { path: '/calculator', ...options });
  t.after(() => app.close());
  await shown(app.page, 'What is on your TI-84 CE, and how much room is left');
  return app;
}

/** Waits for the table, then gives its rows as [name, type, size, location]. */
async function rows(page) {
  await page.locator('.variable-table tbody tr').first().waitFor();
  return page.locator('.variable-table tbody tr').evaluateAll((all) =>
    all.map((row) => Array.from(row.querySelectorAll('td')).slice(1).map((cell) => cell.innerText.trim())),
  );
}

const namesOf = async (page) => (await rows(page)).map(([name]) => name);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const tick = (page, name) => page.getByRole('checkbox', { name: `Select ${name}`, exact: true }).check();
const file = (name) => ({ file_name: `${name}.8xs`, data_base64: Buffer.from(`**TI83F* ${name}`).toString('base64') });
const ids = (calls) => calls.map((c) => c.args);

/** A 320 x 240 PNG drawn by the browser: a dark screen with a light bar, in Base64. */
function drawScreen(page) {
  return page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, 320, 240);
    g.fillStyle = '#1e3a8a';
    g.fillRect(0, 0, 320, 18);
    g.fillStyle = '#000000';
    g.font = '16px monospace';
    g.fillText('2+2', 4, 40);
    g.fillText('4', 300, 60);
    return canvas.toDataURL('image/png').split(',')[1];
  });
}

describe('the listing', () => {
  test('loading, then the memory bars and the table by name; headings sort, the filter narrows', async (t) => {
    const app = await open(t, { answers: { list_variables: { defer: true } } });
    const { page, bridge } = app;
    await until(async () => assert.equal(await bridge.pendingCount('list_variables'), 1));
    assert.ok((await page.getByLabel('Loading').count()) >= 2, 'placeholders while the list is read');
    await app.shot('calculator-loading');

    await bridge.settle('list_variables', { value: LISTING });
    assert.deepEqual(await rows(page), [
      ['[A]', 'Matrix', '101 bytes', 'RAM'],
      ['L₁', 'List', '47 bytes', 'RAM'],
      ['PRGM2', 'Program', '480 bytes', 'RAM'],
      ['QUILL', 'AppVar', '2.3 KB', 'Archive'],
      ['Str1', 'String', '12 bytes', 'RAM'],
    ]);
    assert.equal(await bridge.count('detect_calculator'), 1);
    const ram = page.getByRole('meter', { name: 'RAM in use' });
    const archive = page.getByRole('meter', { name: 'Archive in use' });
    assert.equal(await ram.getAttribute('aria-valuetext'), '640 bytes used, 149.4 KB free');
    assert.equal(await ram.getAttribute('aria-valuenow'), '0');
    assert.equal(await archive.getAttribute('aria-valuetext'), '2.3 KB used, 2.86 MB free');
    await shown(page, '149.4 KB free');
    await shown(page, '640 bytes in 4 variables');
    await shown(page, '2.3 KB in 1 variable');
    await shown(page, '5 variables');
    assert.equal(await page.getByRole('link', { name: 'Calculator' }).getAttribute('aria-current'), 'page');
    await app.shot('calculator');

    const heading = (name) => page.getByRole('columnheader', { name });
    assert.equal(await heading('Name').getAttribute('aria-sort'), 'ascending');
    await button(page, 'Size').click();
    assert.deepEqual(await namesOf(page), ['Str1', 'L₁', '[A]', 'PRGM2', 'QUILL']);
    assert.equal(await heading('Size').getAttribute('aria-sort'), 'ascending');
    assert.equal(await heading('Name').getAttribute('aria-sort'), 'none');
    await button(page, 'Size').click();
    assert.deepEqual(await namesOf(page), ['QUILL', 'PRGM2', '[A]', 'L₁', 'Str1']);
    assert.equal(await heading('Size').getAttribute('aria-sort'), 'descending');
    await button(page, 'Location').click();
    assert.deepEqual(await namesOf(page), ['[A]', 'L₁', 'PRGM2', 'Str1', 'QUILL']);

    const filter = page.getByRole('searchbox', { name: 'Filter variables' });
    await filter.fill('l1');
    assert.deepEqual(await namesOf(page), ['L₁']);
    await shown(page, '1 of 5 variables shown');
    await filter.fill('string');
    assert.deepEqual(await namesOf(page), ['Str1']);
    await filter.fill('zzz');
    await shown(page, 'No variables match "zzz".');
    await filter.fill('');
    assert.equal((await namesOf(page)).length, 5);
    // Sorting and filtering stay in the page: the calculator was asked once.
    assert.equal(await bridge.count('list_variables'), 1);
  });

  test('an empty calculator says so and still shows its free memory', async (t) => {
    const app = await open(t, { answers: { list_variables: { value: { variables: [], free_ram: 154000, free_archive: 3145000 } } } });
    const { page } = app;
    await shown(page, 'The calculator holds no variables. Send files from the Transfer screen and they show up here.');
    await shown(page, '150.4 KB free');
    await shown(page, '0 bytes in 0 variables');
    assert.ok(await button(page, 'Save to Computer').isDisabled());
    assert.ok(await button(page, 'Delete').isDisabled());
    await app.shot('calculator-empty');
  });

  test('without a calculator: the notice and no listing; one plugged in is read within 3 s', async (t) => {
    const app = await open(t, { answers: { detect_calculator: { value: NO_CALCULATOR } } });
    const { page, bridge } = app;
    await shown(page, 'Calculator Not Connected');
    await shown(page, 'Connect your TI-84 CE via USB and turn it on: its variables and free memory appear here.');
    assert.equal(await bridge.count('list_variables'), 0);
    assert.equal(await isShown(page, 'Take Screenshot'), false);
    assert.equal(await isShown(page, 'Variables'), false);
    await app.shot('calculator-no-calculator');

    await app.tick(3000);
    assert.equal(await bridge.count('detect_calculator'), 2, 'watched every 3 s');
    assert.equal(await bridge.count('list_variables'), 0);
    await bridge.answer('detect_calculator', { value: CALCULATOR });
    await app.tick(3000);
    assert.equal((await namesOf(page)).length, 5);
    await gone(page, 'Calculator Not Connected');
    // A connected calculator is not polled (each look opens it).
    const asked = await bridge.count('detect_calculator');
    await app.tick(9000);
    assert.equal(await bridge.count('detect_calculator'), asked);
  });

  test('a failed listing shows the classified error; "Retry" reads it again', async (t) => {
    const busy =
      'The calculator rejected the directory listing (DUSB error 0x0034). It is busy: go to the home screen (press [2nd] [quit]), then try again.';
    const app = await open(t, { answers: { list_variables: { sequence: [{ error: busy }, { value: LISTING }] } } });
    const { page, bridge } = app;
    const panel = page.getByTestId('error-panel');
    await shown(panel, CLASSES.busy[0]);
    await shown(panel, CLASSES.busy[1]);
    assert.equal(await isShown(page, 'Variables'), false);
    assert.equal(app.consoleStartingWith('Calculator refresh failed:').length, 1);
    await button(panel, 'Show details').click();
    await shown(panel, busy);
    await app.shot('calculator-error');

    await button(panel, 'Retry').click();
    assert.equal((await namesOf(page)).length, 5);
    assert.equal(await page.getByTestId('error-panel').count(), 0);
    assert.equal(await bridge.count('list_variables'), 2);
  });
});

describe('the info panel', () => {
  test('what the calculator says about itself, after its memory; what it did not say is left out', async (t) => {
    const details = { ...CALCULATOR_DETAILS, product_name: 'TI-84 Plus CE Python', boot_version: null, exam_mode: true };
    const app = await open(t, { answers: { get_calculator_info: { value: details } } });
    const { page, bridge } = app;
    await rows(page);
    const panel = page.locator('.info-panel');
    await shown(panel, 'About This Calculator');
    const items = () =>
      panel.locator('.info-item').evaluateAll((all) => all.map((item) => `${item.querySelector('dt').innerText}: ${item.querySelector('dd').innerText}`));
    assert.deepEqual(await items(), [
      'Product: TI-84 Plus CE Python',
      'OS version: 5.8.2.0010',
      'Calculator ID: 0A1B2C3D4E5F6071',
      'Hardware version: 7',
      'Python: Yes',
      'Exam mode: On',
      'Battery: Good',
    ]);
    assert.equal(await colourOf(panel, 'On'), 'rgb(252, 211, 77)', 'exam mode stands out');
    const top = async (locator) => (await locator.boundingBox()).y;
    assert.ok((await top(page.getByTestId('memory-ram'))) < (await top(panel)), 'after the memory');
    assert.ok((await top(panel)) < (await top(page.locator('.variables-card'))), 'before the variables');
    await app.shot('calculator-info');

    // A calculator that does not answer: no panel, and the rest as ever.
    await bridge.answer('get_calculator_info', { error: 'Protocol error: the calculator did not answer the parameter request.' });
    await button(page, 'Refresh').click();
    await until(async () => assert.equal(await bridge.count('list_variables'), 2));
    await gone(page, 'About This Calculator');
    assert.equal((await rows(page)).length, 5);
    assert.equal(await page.getByTestId('error-panel').count(), 0);
  });
});

describe('saving to this computer', () => {
  test('one variable: received with progress, then handed to save_files alone', async (t) => {
    const app = await open(t, { answers: { receive_variable: { defer: true }, save_files: { defer: true } } });
    const { page, bridge } = app;
    await rows(page);
    const save = button(page, 'Save to Computer');
    assert.ok(await save.isDisabled(), 'nothing chosen yet');
    await page.getByText('Str1', { exact: true }).click();
    await shown(page, '1 selected');
    await save.click();

    await shown(page, 'Receiving Str1 (1 of 1)...');
    await until(async () => assert.equal(await bridge.pendingCount('receive_variable'), 1));
    assert.deepEqual(ids(await bridge.calls('receive_variable')), [{ name_hex: '53747231', type: 4 }]);
    await until(async () => assert.equal(await bridge.listenerCount(), 1));
    await bridge.progress('receiving', 0.5, 'Receiving Str1...');
    await until(async () =>
      assert.equal(await page.getByRole('progressbar', { name: 'Receiving' }).getAttribute('aria-valuenow'), '50'),
    );
    for (const name of ['Save to Computer', 'Delete', 'Take Screenshot', 'Refresh']) {
      assert.ok(await button(page, name).isDisabled(), `${name} waits while the calculator is busy`);
    }
    await app.shot('calculator-receiving');

    await bridge.settle('receive_variable', { value: file('Str1') });
    await shown(page, 'Choose where to save the file...');
    await until(async () => assert.equal(await bridge.pendingCount('save_files'), 1));
    assert.deepEqual(ids(await bridge.calls('save_files')), [{ files: [file('Str1')] }]);
    await bridge.settle('save_files', { value: { saved: 1 } });
    await shown(page, 'Saved 1 file to this computer.');
    assert.ok(await save.isEnabled());
  });

  test('several: each received in the table order, then one save_files; a cancelled dialog saves nothing', async (t) => {
    const answers = {
      receive_variable: { sequence: ['[A]', 'L₁', 'PRGM2', 'QUILL', 'Str1'].map((n) => ({ value: file(n) })) },
      save_files: { value: null },
    };
    const app = await open(t, { answers });
    const { page, bridge } = app;
    await rows(page);
    await page.getByRole('checkbox', { name: 'Select all shown' }).check();
    await shown(page, '5 selected');
    await button(page, 'Save to Computer').click();
    await shown(page, 'Nothing was saved.');
    assert.deepEqual(ids(await bridge.calls('receive_variable')), [
      { name_hex: '5B415D', type: 2 },
      { name_hex: '4CE28281', type: 1 },
      { name_hex: '5052474D32', type: 5 },
      { name_hex: '5155494C4C', type: 21 },
      { name_hex: '53747231', type: 4 },
    ]);
    const saves = await bridge.calls('save_files');
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0].args.files.map((f) => f.file_name), ['[A].8xs', 'L₁.8xs', 'PRGM2.8xs', 'QUILL.8xs', 'Str1.8xs']);

    // The choice outlives the filter, and the line says so.
    await page.getByRole('searchbox', { name: 'Filter variables' }).fill('str');
    await shown(page, '5 selected (4 hidden by the filter)');
    await bridge.answer('save_files', { value: { saved: 5 } });
    await button(page, 'Save to Computer').click();
    await shown(page, 'Saved 5 files to this computer.');

    await bridge.answer('save_files', { error: 'Str1.8xs could not be saved: Permission denied.' });
    await button(page, 'Save to Computer').click();
    const panel = page.locator('.variables-card').getByTestId('error-panel');
    await shown(panel, 'Could not save');
    await gone(page, 'Saved 5 files to this computer.');
  });

  test('an application is saved with the others, as the file the back end makes of it', async (t) => {
    const cabri = { name: 'CABRI', name_hex: '4341425249', type: 36, type_name: 'Application', size: 65000, archived: true };
    const app8ek = { file_name: 'CABRI.8ek', data_base64: Buffer.from('**TIFL** CABRI').toString('base64') };
    const answers = {
      list_variables: { value: { ...LISTING, variables: [...LISTING.variables, cabri] } },
      receive_variable: { sequence: [{ value: file('[A]') }, { defer: true }] },
      save_files: { value: { saved: 2 } },
    };
    const app = await open(t, { answers });
    const { page, bridge } = app;
    assert.deepEqual((await rows(page))[1], ['CABRI', 'Application', '63.5 KB', 'Archive']);
    await tick(page, 'CABRI');
    await tick(page, '[A]');
    await button(page, 'Save to Computer').click();
    await shown(page, 'Receiving CABRI (2 of 2)...');
    await until(async () => assert.equal(await bridge.pendingCount('receive_variable'), 1));
    await bridge.settle('receive_variable', { value: app8ek });
    await shown(page, 'Saved 2 files to this computer.');
    assert.deepEqual(ids(await bridge.calls('receive_variable')), [
      { name_hex: '5B415D', type: 2 },
      { name_hex: '4341425249', type: 36 },
    ]);
    assert.deepEqual((await bridge.calls('save_files'))[0].args, { files: [file('[A]'), app8ek] });
    assert.equal(await page.getByText(/^Left out/).count(), 0);
  });

  test('a variable that cannot be received stops the save with the classified error', async (t) => {
    const full =
      'The calculator rejected the variable request (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again.';
    const app = await open(t, { answers: { receive_variable: { sequence: [{ value: file('[A]') }, { error: full }] } } });
    const { page, bridge } = app;
    await rows(page);
    await tick(page, '[A]');
    await tick(page, 'L₁');
    await button(page, 'Save to Computer').click();
    const panel = page.locator('.variables-card').getByTestId('error-panel');
    await shown(panel, CLASSES.memoryFull[0]);
    await shown(panel, CLASSES.memoryFull[1]);
    assert.equal(await bridge.count('save_files'), 0);
    assert.equal(await bridge.count('receive_variable'), 2);
    assert.ok(await button(page, 'Save to Computer').isEnabled(), 'the user may try again');
  });
});

describe('deleting', () => {
  test('asks first, naming them; Cancel keeps them; confirming deletes each and reads the list again', async (t) => {
    const app = await open(t);
    const { page, bridge } = app;
    await rows(page);
    await tick(page, 'Str1');
    await tick(page, 'L₁');
    await button(page, 'Delete').click();
    const confirm = page.getByRole('group', { name: 'Confirm deletion' });
    await shown(confirm, 'Delete L₁ and Str1 from the calculator? This cannot be undone.');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel', 'focus on the safe choice');
    await app.shot('calculator-delete-confirm');

    await page.keyboard.press('Escape');
    await gone(page, 'Delete L₁ and Str1 from the calculator? This cannot be undone.');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Delete');
    assert.equal(await bridge.count('delete_variable'), 0);

    await button(page, 'Delete').click();
    await button(page, 'Cancel').click();
    assert.equal(await bridge.count('delete_variable'), 0);

    const remaining = { ...LISTING, variables: LISTING.variables.filter((v) => v.name !== 'Str1' && v.name !== 'L₁') };
    await bridge.answer('list_variables', { value: remaining });
    await button(page, 'Delete').click();
    await button(page, 'Delete 2 Variables').click();
    await shown(page, 'Deleted L₁ and Str1.');
    assert.deepEqual(ids(await bridge.calls('delete_variable')), [
      { name_hex: '4CE28281', type: 1 },
      { name_hex: '53747231', type: 4 },
    ]);
    assert.deepEqual(await namesOf(page), ['[A]', 'PRGM2', 'QUILL']);
    assert.equal(await bridge.count('list_variables'), 2);
    assert.equal(await isShown(page, '2 selected'), false);
    await app.shot('calculator-deleted');
  });

  test('a refused deletion shows why, and the list is read again for what did go', async (t) => {
    const archived =
      'The calculator rejected the deletion (DUSB error 0x0006). The variable is archived and cannot be deleted from the archive.';
    const app = await open(t, { answers: { delete_variable: { sequence: [{ value: null }, { error: archived }] } } });
    const { page, bridge } = app;
    await rows(page);
    await tick(page, 'PRGM2');
    await tick(page, 'QUILL');
    await button(page, 'Delete').click();
    await button(page, 'Delete 2 Variables').click();
    const panel = page.locator('.variables-card').getByTestId('error-panel');
    await shown(panel, CLASSES.archived[0]);
    await shown(panel, CLASSES.archived[1]);
    await shown(page, 'Deleted PRGM2 before the error.');
    await until(async () => assert.equal(await bridge.count('list_variables'), 2));
    await shown(page, '1 selected');
  });
});

describe('the screenshot', () => {
  test('taken at twice its size, saved as a PNG named by the moment it was taken', async (t) => {
    const app = await open(t, { answers: { take_screenshot: { defer: true }, save_files: { defer: true } } });
    const { page, bridge } = app;
    await page.setViewportSize({ width: 1200, height: 900 });
    await rows(page);
    await shown(page, 'Capture what the calculator shows right now, and save it as an image.');
    assert.equal(await isShown(page, 'Save Image'), false);
    await button(page, 'Take Screenshot').click();
    await shown(page, 'Taking Screenshot...');
    assert.ok(await button(page, 'Taking Screenshot...').isDisabled());
    const png = await drawScreen(page);
    await bridge.settle('take_screenshot', { value: { width: 320, height: 240, png_base64: png } });

    const image = page.getByRole('img', { name: /^The calculator's screen, taken at / });
    await image.waitFor();
    await until(async () => assert.ok(await image.evaluate((img) => img.complete && img.naturalWidth > 0)));
    const size = await image.evaluate((img) => [img.naturalWidth, img.naturalHeight, img.clientWidth, img.clientHeight]);
    assert.deepEqual(size, [320, 240, 640, 480]);
    await button(page, 'Save Image').scrollIntoViewIfNeeded();
    await app.shot('calculator-screenshot');

    await button(page, 'Save Image').click();
    await until(async () => assert.equal(await bridge.pendingCount('save_files'), 1));
    const [call] = await bridge.calls('save_files');
    const taken = new Date(T0 + 1000);
    const two = (n) => String(n).padStart(2, '0');
    const expected =
      `TI-84 screenshot ${taken.getFullYear()}-${two(taken.getMonth() + 1)}-${two(taken.getDate())} ` +
      `${two(taken.getHours())}.${two(taken.getMinutes())}.${two(taken.getSeconds())}.png`;
    assert.deepEqual(call.args, { files: [{ file_name: expected, data_base64: png }] });
    await bridge.settle('save_files', { value: { saved: 1 } });
    await shown(page, 'Screenshot saved to this computer.');

    // In the window's usual width the image shrinks to fit rather than overflow.
    await page.setViewportSize({ width: 900, height: 600 });
    const fits = await image.evaluate((img) => img.getBoundingClientRect().right <= img.closest('.card').getBoundingClientRect().right);
    assert.ok(fits);
  });

  test('a failed screenshot shows the classified error in its card', async (t) => {
    const text = 'The calculator rejected the screenshot request (DUSB error 0x0034). It is busy: go to the home screen (press [2nd] [quit]), then try again.';
    const app = await open(t, { answers: { take_screenshot: { error: text }, save_files: { value: null } } });
    const { page } = app;
    await rows(page);
    await button(page, 'Take Screenshot').click();
    await shown(page.getByTestId('error-panel'), CLASSES.busy[0]);
    assert.equal(await isShown(page, 'Save Image'), false);
    assert.ok(await button(page, 'Take Screenshot').isEnabled());
  });
});
