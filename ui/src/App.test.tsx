import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { ONBOARDED_KEY, requestOnboarding } from './lib/onboarding';
import { SIGN_IN_NEEDED } from './layout/MainLayout';
import { CALCULATOR, DETAILS, driver, installBackend, listed, type FakeBackend } from './test-support/backend';
import { currentPath, flush, renderAt } from './test-support/render';
import { getToken, resetAuth, setAuth, signOut } from './test-support/sdk';

vi.mock('@sdk', () => import('./test-support/sdk'));

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  localStorage.clear();
  resetAuth();
  backend = installBackend({
    login: { authenticated: true, user: null },
    logout: null,
    list_calculators: listed(1),
    detect_calculator: CALCULATOR,
    get_calculator_info: DETAILS,
    check_driver_status: driver('Ready'),
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
  delete window.__CORVANE__;
});

const where = () => currentPath(screen);

describe('starting signed out', () => {
  it('shows the splash until the SDK has loaded, then the sign-in view at /login with one logout', async () => {
    resetAuth({ isLoaded: false });
    renderAt('/index.html', <App />);
    await flush();
    expect(screen.getByTestId('splash').textContent).toContain('Starting Corvane...');
    expect(backend.calls).toEqual([]);

    setAuth({ isLoaded: true });
    await flush();
    expect(screen.queryByTestId('splash')).toBeNull();
    expect(screen.getByTestId('sign-in').dataset.routing).toBe('hash');
    expect(where()).toEqual({ path: '/login', navigation: 'REPLACE' });
    expect(backend.calls.map((call) => call.cmd)).toEqual(['logout']);
  });

  it('switches between the sign-in and sign-up forms, starting at sign-in', async () => {
    renderAt('/login', <App />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sign Up' }));
    expect(screen.getByTestId('sign-up').dataset.routing).toBe('hash');
    expect(screen.queryByTestId('sign-in')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(screen.getByTestId('sign-in')).toBeTruthy();
    expect(screen.getByText('Corvane v1.0.0')).toBeTruthy();
  });
});

describe('signed in', () => {
  it.each(['/index.html', '/', '/login', '/nowhere'])('sends %s to /dashboard, replacing the entry', async (path) => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    resetAuth({ isSignedIn: true });
    renderAt(path, <App />);
    await flush();
    expect(where()).toEqual({ path: '/dashboard', navigation: 'REPLACE' });
    expect(screen.getByRole('heading', { name: 'Dashboard' })).toBeTruthy();
  });

  it('hands the token over at once and every 50 s, on any screen', async () => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    resetAuth({ isSignedIn: true });
    renderAt('/settings', <App />);
    await flush();
    expect(backend.calls.filter((c) => c.cmd === 'login')).toEqual([{ cmd: 'login', args: { token: 'session-token' } }]);
    expect(backend.count('logout')).toBe(0);

    vi.advanceTimersByTime(49_999);
    await flush();
    expect(backend.count('login')).toBe(1);
    vi.advanceTimersByTime(1);
    await flush();
    expect(backend.count('login')).toBe(2);
    expect(getToken).toHaveBeenCalledWith();
  });

  it.each([
    ['the sidebar', () => fireEvent.click(screen.getByRole('button', { name: 'Sign out' })), '/dashboard'],
    ['Settings', () => fireEvent.click(screen.getByRole('button', { name: 'Sign Out' })), '/settings'],
  ])('signing out from %s leads to /login with one logout and no more logins', async (_label, press, path) => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    resetAuth({ isSignedIn: true });
    renderAt(path, <App />);
    await flush();
    press();
    await flush();
    expect(signOut).toHaveBeenCalledWith();
    expect(where().path).toBe('/login');
    expect(backend.count('logout')).toBe(1);
    const logins = backend.count('login');
    vi.advanceTimersByTime(100_000);
    await flush();
    expect(backend.count('login')).toBe(logins);
  });

  it('shows "U" and "User" for a profile without image, name or e-mail address', async () => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    resetAuth({
      isSignedIn: true,
      user: { imageUrl: '', firstName: null, fullName: null, primaryEmailAddress: null },
    });
    renderAt('/dashboard', <App />);
    await flush();
    expect(screen.getByTestId('avatar').textContent).toBe('U');
    expect(screen.getByText('User')).toBeTruthy();
  });

  it('shows the profile image as the avatar when there is one', async () => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    resetAuth({
      isSignedIn: true,
      user: {
        imageUrl: 'https://img.clerk.com/a.png',
        firstName: 'Ada',
        fullName: 'Ada Lovelace',
        primaryEmailAddress: { emailAddress: 'ada@example.com' },
      },
    });
    renderAt('/dashboard', <App />);
    await flush();
    const avatar = screen.getByTestId('avatar');
    expect(avatar.tagName).toBe('IMG');
    expect(avatar.getAttribute('src')).toBe('https://img.clerk.com/a.png');
  });
});

describe('without the sign-in service', () => {
  // The commands the window without sign-in may use: none of them needs an account.
  const WITHOUT_ACCOUNT = new Set([
    'list_calculators',
    'detect_calculator',
    'check_driver_status',
    'get_calculator_info',
    'list_variables',
  ]);

  it('offers the calculator screens alone, asks nothing that needs an account, and keeps "Try Again"', async () => {
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location);
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    backend.answer('list_variables', { variables: [], free_ram: 1000, free_archive: 2000 });
    resetAuth({ isLoaded: false });
    renderAt('/transfer', <App />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Use Without Signing In' }));
    await flush();

    expect(where()).toEqual({ path: '/dashboard', navigation: 'REPLACE' });
    expect(screen.getAllByRole('link').map((link) => link.textContent)).toEqual(['Dashboard', 'Calculator']);
    expect(screen.getByTestId('calculator-panel').textContent).toContain('TI-84 Plus CE Python');
    expect(screen.queryByText('Available Apps')).toBeNull();
    expect(screen.getByText(SIGN_IN_NEEDED)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign out' })).toBeNull();

    fireEvent.click(screen.getByRole('link', { name: 'Calculator' }));
    await flush();
    expect(screen.getByText('The calculator holds no variables.')).toBeTruthy();

    // The SDK that loads after all changes nothing until "Try Again".
    localStorage.clear();
    setAuth({ isLoaded: true, isSignedIn: true });
    await flush();
    vi.advanceTimersByTime(120_000);
    await flush();
    expect(where().path).toBe('/calculator');
    expect(screen.queryByTestId('onboarding-overlay')).toBeNull();
    expect(backend.calls.filter((call) => !WITHOUT_ACCOUNT.has(call.cmd))).toEqual([]);
    expect(getToken).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(reload).toHaveBeenCalledOnce();
  });
});

describe('the onboarding overlay', () => {
  it.each([
    [null, true],
    ['true', true],
    ['1', false],
  ])('with the flag %j opens: %s', async (flag, opens) => {
    if (flag !== null) localStorage.setItem(ONBOARDED_KEY, flag);
    resetAuth({ isSignedIn: true });
    renderAt('/', <App />);
    await flush();
    expect(where().path).toBe('/dashboard');
    const overlay = screen.queryByTestId('onboarding-overlay');
    expect(overlay !== null).toBe(opens);
    if (overlay) expect(within(overlay).getByText('Welcome to Corvane')).toBeTruthy();
  });

  it('opens after a sign-in, stores "1" when finished, and stays closed for the next account', async () => {
    renderAt('/login', <App />);
    await flush();
    setAuth({ isSignedIn: true });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Skip for Now' }));
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe('1');
    expect(screen.queryByTestId('onboarding-overlay')).toBeNull();
    expect(where().path).toBe('/dashboard');

    setAuth({ isSignedIn: false });
    await flush();
    setAuth({ isSignedIn: true, user: { imageUrl: '', firstName: 'Bob', fullName: null, primaryEmailAddress: null } });
    await flush();
    expect(screen.queryByTestId('onboarding-overlay')).toBeNull();
  });

  it('leaves the flag unset when left in "connect" or "done"', async () => {
    resetAuth({ isSignedIn: true });
    const view = renderAt('/dashboard', <App />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByText("You're All Set")).toBeTruthy();
    view.unmount();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();
  });

  it('reopens at "welcome" on the show-onboarding event, over the current screen', async () => {
    localStorage.setItem(ONBOARDED_KEY, '1');
    resetAuth({ isSignedIn: true });
    renderAt('/transfer', <App />);
    await flush();
    expect(screen.queryByTestId('onboarding-overlay')).toBeNull();

    requestOnboarding();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(screen.getByText('Connect Your Calculator')).toBeTruthy();
    requestOnboarding();
    await flush();
    expect(screen.getByText('Welcome to Corvane')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open Dashboard' }));
    expect(screen.queryByTestId('onboarding-overlay')).toBeNull();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe('1');
    // Closing does not navigate.
    expect(where().path).toBe('/transfer');
  });

  it('keeps the layout underneath out of reach while open', async () => {
    resetAuth({ isSignedIn: true });
    const { container } = renderAt('/dashboard', <App />);
    await flush();
    expect(container.querySelector('.frame')?.hasAttribute('inert')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Skip for Now' }));
    expect(container.querySelector('.frame')?.hasAttribute('inert')).toBe(false);
  });
});

describe('the demo badge', () => {
  const BADGE = 'Demo — simulated calculator';
  const VIEWS = [
    ['the splash', { isLoaded: false }, null],
    ['the sign-in view', {}, null],
    ['the main layout', { isSignedIn: true }, '1'],
    ['the setup guide', { isSignedIn: true }, null],
  ] as const;

  it.each(VIEWS)('is on %s in the demo flavour', async (_view, auth, flag) => {
    vi.stubEnv('MODE', 'demo');
    if (flag) localStorage.setItem(ONBOARDED_KEY, flag);
    resetAuth(auth);
    renderAt('/dashboard', <App />);
    await flush();
    expect(screen.getByRole('note').textContent).toBe(BADGE);
  });

  it('is nowhere in the normal page', async () => {
    resetAuth({ isLoaded: false });
    renderAt('/dashboard', <App />);
    await flush();
    setAuth({ isLoaded: true });
    await flush();
    setAuth({ isSignedIn: true });
    await flush();
    expect(screen.getByTestId('onboarding-overlay')).toBeTruthy();
    expect(screen.queryByText(BADGE)).toBeNull();
  });
});
