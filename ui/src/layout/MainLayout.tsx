import { NavLink, Outlet } from 'react-router';
import { useAuth, useUser } from '@sdk';
import { APP_VERSION, LogoBadge } from '../components/common';
import { CalculatorIcon, GearIcon, GridIcon, SignOutIcon, TransferIcon } from '../components/icons';
import { avatarLetter, displayName, primaryEmail } from '../lib/user';
import { reloadPage } from './Splash';

/** The screens, and which of them work without signing in (those that only talk to the calculator). */
const NAVIGATION = [
  { to: '/dashboard', label: 'Dashboard', Icon: GridIcon, withoutSignIn: true },
  { to: '/calculator', label: 'Calculator', Icon: CalculatorIcon, withoutSignIn: true },
  { to: '/transfer', label: 'Transfer', Icon: TransferIcon, withoutSignIn: false },
  { to: '/settings', label: 'Settings', Icon: GearIcon, withoutSignIn: false },
] as const;

export const SIGN_IN_NEEDED = 'Installing apps and sending files need a sign-in.';

/** Calls the SDK's sign-out; the frame follows the auth state from there. */
export function useSignOut() {
  const { signOut } = useAuth();
  return () => {
    Promise.resolve(signOut()).catch((error: unknown) => console.error('Sign-out failed:', error));
  };
}

function UserBlock() {
  const { user } = useUser();
  const signOut = useSignOut();
  const email = primaryEmail(user);
  return (
    <div className="user-block">
      <div className="user-row">
        {user?.imageUrl ? (
          <img className="avatar" data-testid="avatar" src={user.imageUrl} alt="" />
        ) : (
          <div className="avatar avatar-letter" data-testid="avatar">
            {avatarLetter(user)}
          </div>
        )}
        <div className="user-text">
          <p className="user-name">{displayName(user)}</p>
          <p className="user-email">{email}</p>
        </div>
        <button type="button" className="icon-button" title="Sign out" aria-label="Sign out" onClick={signOut}>
          <SignOutIcon />
        </button>
      </div>
      <p className="sidebar-version">v{APP_VERSION}</p>
    </div>
  );
}

/** In the user block's place while the user works without signing in: what is missing, and another try. */
function WithoutSignInBlock() {
  return (
    <div className="user-block without-sign-in">
      <p className="user-name">Not signed in</p>
      <p className="without-sign-in-text">{SIGN_IN_NEEDED}</p>
      <button type="button" className="btn btn-secondary btn-small full-width" onClick={reloadPage}>
        Try Again
      </button>
      <p className="sidebar-version">v{APP_VERSION}</p>
    </div>
  );
}

/**
 * The window: sidebar on the left, the current screen on the right. Signed in, every screen and the
 * user block; `withoutSignIn`, only the screens that need no account, and in the user block's place
 * a line on what needs a sign-in with "Try Again".
 */
export function MainLayout({ withoutSignIn = false }: { withoutSignIn?: boolean }) {
  const links = withoutSignIn ? NAVIGATION.filter((link) => link.withoutSignIn) : NAVIGATION;
  return (
    <div className="main-layout">
      <aside className="sidebar">
        <div className="sidebar-header">
          <LogoBadge size={32} />
          <div>
            <p className="sidebar-name">Corvane</p>
            <p className="sidebar-tagline">Calculator CAS Platform</p>
          </div>
        </div>
        <nav className="sidebar-nav">
          {links.map(({ to, label, Icon }) => (
            <NavLink key={to} to={to} className={({ isActive }) => `nav-link${isActive ? ' active' : ''}`}>
              <Icon />
              <span>{label}</span>
            </NavLink>
          ))}
        </nav>
        {withoutSignIn ? <WithoutSignInBlock /> : <UserBlock />}
      </aside>
      <main className="content">
        <Outlet />
      </main>
    </div>
  );
}
