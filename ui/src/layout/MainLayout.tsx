import { NavLink, Outlet } from 'react-router';
import { useAuth, useUser } from '@sdk';
import { APP_VERSION, LogoBadge } from '../components/common';
import { CalculatorIcon, GearIcon, GridIcon, SignOutIcon, TransferIcon } from '../components/icons';
import { avatarLetter, displayName, primaryEmail } from '../lib/user';

const NAVIGATION = [
  { to: '/dashboard', label: 'Dashboard', Icon: GridIcon },
  { to: '/calculator', label: 'Calculator', Icon: CalculatorIcon },
  { to: '/transfer', label: 'Transfer', Icon: TransferIcon },
  { to: '/settings', label: 'Settings', Icon: GearIcon },
] as const;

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

/** The signed-in window: sidebar on the left, the current screen on the right. */
export function MainLayout() {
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
          {NAVIGATION.map(({ to, label, Icon }) => (
            <NavLink key={to} to={to} className={({ isActive }) => `nav-link${isActive ? ' active' : ''}`}>
              <Icon />
              <span>{label}</span>
            </NavLink>
          ))}
        </nav>
        <UserBlock />
      </aside>
      <main className="content">
        <Outlet />
      </main>
    </div>
  );
}
