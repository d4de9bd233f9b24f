// The demo flavour (dist-demo): its own sign-in and sign-up against the back end's demo_sign_in,
// the token handed to login like the SDK's, signing out, and the badge on every view.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DEMO_DIST, isShown, openApp, shown, startSuite, textOf, until } from '../harness.mjs';

const BADGE = 'Demo — simulated calculator';
const NOTE = 'Demo sign-in — any e-mail and password';

let suite;
before(async () => (suite = await startSuite(DEMO_DIST)));
after(() => suite?.stop());

async function open(t, options) {
  const app = await openApp(suite, { path: '/login', ...options });
  t.after(() => app.close());
  return app;
}

const token = (value) => ({ value: { token: value } });

/** The badge is shown, and nothing lies over its middle (it stays above the setup guide too). */
async function badgeOnTop(page) {
  const badge = page.getByTestId('demo-badge');
  await badge.waitFor({ state: 'visible' });
  assert.equal(await textOf(badge), BADGE);
  const onTop = await badge.evaluate((element) => {
    // It lets clicks through, so hit-testing skips it unless asked for a moment.
    element.style.pointerEvents = 'auto';
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    element.style.pointerEvents = '';
    return hit !== null && element.contains(hit);
  });
  assert.ok(onTop, 'the badge is not covered');
}

async function fill(page, fields) {
  for (const [label, value] of Object.entries(fields)) await page.getByLabel(label, { exact: true }).fill(value);
}

const submit = (page) => page.getByRole('button', { name: 'Continue', exact: true }).click();

describe('demo sign-in', () => {
  test('signing up with any e-mail leads through the setup guide to the Dashboard, under the badge', async (t) => {
    const app = await open(t, { onboarded: null, answers: { demo_sign_in: token('demo-token-1') } });
    const { page, bridge } = app;
    await shown(page, NOTE);
    await badgeOnTop(page);
    await app.shot('demo-sign-in');

    await page.getByRole('button', { name: 'Sign Up', exact: true }).click();
    await fill(page, {
      'First name': 'Grace',
      'Last name': 'Hopper',
      'E-mail address': 'grace@example.com',
      Password: 'anything at all',
    });
    await app.shot('demo-sign-up');
    await submit(page);

    await page.getByTestId('onboarding-overlay').waitFor();
    await until(() => assert.equal(app.path(), '/dashboard'));
    await badgeOnTop(page);
    await app.shot('demo-onboarding');
    assert.deepEqual(
      (await bridge.calls('demo_sign_in')).map((call) => call.args),
      [{ email: 'grace@example.com', firstName: 'Grace', lastName: 'Hopper' }],
    );
    await until(async () =>
      assert.deepEqual((await bridge.calls('login')).map((call) => call.args), [{ token: 'demo-token-1' }]),
    );

    await page.getByRole('button', { name: 'Skip for Now', exact: true }).click();
    await shown(page, 'Available Apps');
    await shown(page, 'Grace Hopper');
    await shown(page, 'grace@example.com');
    await badgeOnTop(page);
    await app.shot('demo-dashboard');
    assert.deepEqual(app.pageErrors, []);
  });

  test('a failing demo_sign_in shows its text on the form and nobody is signed in', async (t) => {
    const problem = 'Enter an e-mail address to sign in to the demo.';
    const app = await open(t, { answers: { demo_sign_in: { error: problem } } });
    const { page, bridge } = app;
    await shown(page, NOTE);
    await submit(page);
    await shown(page, problem);
    assert.equal(await textOf(page.getByRole('alert')), problem);
    await app.shot('demo-sign-in-error');
    assert.deepEqual((await bridge.calls('demo_sign_in'))[0].args, { email: '', firstName: '', lastName: '' });
    assert.equal(app.path(), '/login');
    assert.equal(await bridge.count('login'), 0);

    await bridge.answer('demo_sign_in', token('demo-token-1'));
    await fill(page, { 'E-mail address': 'ada@example.com' });
    await submit(page);
    await shown(page, 'Available Apps');
  });

  test('later syncs hand over fresh tokens, and signing out returns to the demo sign-in', async (t) => {
    const app = await open(t, {
      answers: { demo_sign_in: { sequence: [token('demo-token-1'), token('demo-token-2')] } },
    });
    const { page, bridge } = app;
    await fill(page, { 'E-mail address': 'ada@example.com', Password: 'x' });
    await submit(page);
    await shown(page, 'Available Apps');
    // Signed in without names: the e-mail address names the user.
    assert.equal(await textOf(page.locator('.user-name')), 'ada@example.com');
    await app.tick(50_000);
    await until(async () =>
      assert.deepEqual(
        (await bridge.calls('login')).map((call) => call.args.token),
        ['demo-token-1', 'demo-token-2'],
      ),
    );
    assert.deepEqual((await bridge.calls('demo_sign_in'))[1].args, { email: 'ada@example.com', firstName: '', lastName: '' });

    const logoutsBefore = await bridge.count('logout');
    await page.getByRole('button', { name: 'Sign out', exact: true }).click();
    await shown(page, NOTE);
    await until(() => assert.equal(app.path(), '/login'));
    await until(async () => assert.equal(await bridge.count('logout'), logoutsBefore + 1));
    assert.equal(await isShown(page, 'Available Apps'), false);
    assert.equal(await page.getByLabel('E-mail address', { exact: true }).inputValue(), '', 'the form starts empty');
    await badgeOnTop(page);
    await app.shot('demo-signed-out');

    await app.tick(120_000);
    assert.equal(await bridge.count('login'), 2, 'no token is handed over once signed out');
  });
});
