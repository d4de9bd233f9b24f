import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { ONBOARDED_KEY } from '../lib/onboarding';
import { CALCULATOR, driver, installBackend, listed, type FakeBackend } from '../test-support/backend';
import { currentPath, flush, renderAt } from '../test-support/render';
import * as demoSdk from './sdk';
import { signOut } from './session';

vi.mock('@sdk', () => import('./sdk'));

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  localStorage.setItem(ONBOARDED_KEY, '1');
  backend = installBackend({
    demo_sign_in: { token: 'demo-token-1' },
    login: { authenticated: true, user: null },
    logout: null,
    list_calculators: listed(1),
    detect_calculator: CALCULATOR,
    check_driver_status: driver('Ready'),
  });
});

afterEach(async () => {
  await signOut();
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  delete window.__CORVANE__;
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
const callsOf = (cmd: string) => backend.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

it('offers what the SDK module offers', () => {
  expect(Object.keys(demoSdk).sort()).toEqual(['ClerkProvider', 'SignIn', 'SignUp', 'useAuth', 'useUser']);
});

describe('the demo sign-in', () => {
  it('signs up with the typed identity, hands the token to login and shows the user', async () => {
    renderAt('/login', <App />);
    await flush();
    expect(screen.getByText('Demo sign-in — any e-mail and password')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign Up' }));
    type('First name', ' Grace ');
    type('Last name', 'Hopper');
    type('E-mail address', 'grace@example.com ');
    type('Password', 'anything');
    submit();
    await flush();

    expect(callsOf('demo_sign_in')).toEqual([{ email: 'grace@example.com', firstName: 'Grace', lastName: 'Hopper' }]);
    expect(currentPath(screen).path).toBe('/dashboard');
    expect(callsOf('login')).toEqual([{ token: 'demo-token-1' }]);
    expect(screen.getByText('Grace Hopper')).toBeTruthy();
    expect(screen.getByText('grace@example.com')).toBeTruthy();
    expect(screen.getByTestId('avatar').textContent).toBe('G');
  });

  it('signs in with empty names and names the user by the e-mail address', async () => {
    renderAt('/login', <App />);
    await flush();
    expect(screen.queryByLabelText('First name')).toBeNull();
    type('E-mail address', 'ada@example.com');
    submit();
    await flush();
    expect(callsOf('demo_sign_in')).toEqual([{ email: 'ada@example.com', firstName: '', lastName: '' }]);
    expect(screen.getAllByText('ada@example.com')).toHaveLength(2);
  });

  it('shows the back end’s error text and stays signed out until a sign-in succeeds', async () => {
    backend.fail('demo_sign_in', 'Enter an e-mail address to sign in to the demo.');
    renderAt('/login', <App />);
    await flush();
    submit();
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Enter an e-mail address to sign in to the demo.');
    expect(currentPath(screen).path).toBe('/login');
    expect(backend.count('login')).toBe(0);

    backend.answer('demo_sign_in', { token: 'demo-token-1' });
    type('E-mail address', 'ada@example.com');
    submit();
    await flush();
    expect(currentPath(screen).path).toBe('/dashboard');
  });

  it('treats an answer without a token as a failure', async () => {
    backend.answer('demo_sign_in', { token: '' });
    renderAt('/login', <App />);
    await flush();
    submit();
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('The demo sign-in service answered without a session token.');
    expect(currentPath(screen).path).toBe('/login');
  });

  it('sends one request while a sign-in is under way', async () => {
    const waiting = backend.hold('demo_sign_in');
    renderAt('/login', <App />);
    await flush();
    submit();
    await flush();
    expect((screen.getByRole('button', { name: 'Loading' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(screen.getByTestId('sign-in'));
    expect(waiting).toHaveLength(1);
    waiting[0]!.resolve({ token: 'demo-token-1' });
    await flush();
    expect(currentPath(screen).path).toBe('/dashboard');
  });
});

describe('the demo session', () => {
  async function signedIn() {
    renderAt('/login', <App />);
    await flush();
    type('E-mail address', 'ada@example.com');
    submit();
    await flush();
  }

  it('asks the back end for a fresh token at every later sync', async () => {
    await signedIn();
    backend.answer('demo_sign_in', { token: 'demo-token-2' });
    vi.advanceTimersByTime(50_000);
    await flush();
    expect(callsOf('demo_sign_in')).toHaveLength(2);
    expect(callsOf('demo_sign_in')[1]).toEqual({ email: 'ada@example.com', firstName: '', lastName: '' });
    expect(callsOf('login')).toEqual([{ token: 'demo-token-1' }, { token: 'demo-token-2' }]);
  });

  it('signs out from the sidebar back to the demo sign-in, and drops a token that arrives afterwards', async () => {
    await signedIn();
    expect(backend.count('logout')).toBe(1);
    const waiting = backend.hold('demo_sign_in');
    vi.advanceTimersByTime(50_000);
    await flush();
    expect(waiting).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await flush();
    expect(currentPath(screen).path).toBe('/login');
    expect(screen.getByText('Demo sign-in — any e-mail and password')).toBeTruthy();
    expect(backend.count('logout')).toBe(2);

    waiting[0]!.resolve({ token: 'demo-token-late' });
    await flush();
    expect(callsOf('login')).toEqual([{ token: 'demo-token-1' }]);
  });
});
