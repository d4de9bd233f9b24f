import { useEffect, useState } from 'react';
import { useUser } from '@sdk';
import { checkDriverStatus, fixDriver, type DriverStatus } from '../api';
import { APP_VERSION, Card, ScreenHeader, StatusDot, type DotColour } from '../components/common';
import { useAlive } from '../hooks/useAlive';
import { useSignOut } from '../layout/MainLayout';
import { driverKind } from '../lib/driver';
import { errorText } from '../lib/errors';
import { clearOnboarded, requestOnboarding } from '../lib/onboarding';
import { displayName, primaryEmail } from '../lib/user';

/** What each colour of the driver dot means, in words. */
export const DRIVER_DOT_LABELS: Record<DotColour, string> = {
  green: 'Driver status: ready for transfers',
  yellow: 'Driver status: no calculator connected',
  red: 'Driver status: not ready for transfers',
};

/** Green only when transfers work; yellow while there is no calculator; red otherwise. */
export function settingsDotColour(status: DriverStatus): DotColour {
  const kind = driverKind(status.state);
  if (kind === 'Ready') return 'green';
  if (kind === 'NoDevice') return 'yellow';
  return 'red';
}

function webViewPlatform(): string {
  return (typeof navigator !== 'undefined' && navigator.platform) || 'Unknown';
}

function AccountCard() {
  const { user } = useUser();
  const signOut = useSignOut();
  return (
    <Card title="Account">
      <div className="account-row">
        {user?.imageUrl && <img className="account-avatar" src={user.imageUrl} alt="Avatar" />}
        <div className="account-text">
          <p className="account-name">{displayName(user)}</p>
          <p className="account-email">{primaryEmail(user)}</p>
        </div>
        <button type="button" className="btn btn-danger" onClick={signOut}>
          Sign Out
        </button>
      </div>
    </Card>
  );
}

function DriverToolsCard() {
  const [status, setStatus] = useState<DriverStatus | null>(null);
  const [fixing, setFixing] = useState(false);
  const [message, setMessage] = useState('');
  const alive = useAlive();

  useEffect(() => {
    checkDriverStatus().then(
      (answer) => {
        if (alive.current) setStatus(answer);
      },
      (error: unknown) => console.error('Failed to load driver status:', error),
    );
  }, [alive]);

  const fix = () => {
    setFixing(true);
    setMessage('');
    fixDriver()
      .then(
        (answer) => {
          if (!alive.current) return;
          setStatus(answer);
          setMessage('Driver installed successfully!');
        },
        (error: unknown) => {
          if (alive.current) setMessage(`Driver fix failed: ${errorText(error)}`);
        },
      )
      .finally(() => {
        if (alive.current) setFixing(false);
      });
  };

  return (
    <Card title="Driver Tools">
      <div className="settings-row">
        <div>
          <p className="settings-row-title">USB Driver Status</p>
          <p className="settings-row-detail">{status ? `${status.platform} - ${status.detail}` : 'Checking...'}</p>
        </div>
        {status && (
          <div className="settings-row-end">
            <StatusDot colour={settingsDotColour(status)} label={DRIVER_DOT_LABELS[settingsDotColour(status)]} />
            {driverKind(status.state) === 'WrongDriver' && (
              <button type="button" className="btn btn-primary" onClick={fix} disabled={fixing}>
                {fixing ? 'Installing...' : 'Fix Driver'}
              </button>
            )}
          </div>
        )}
      </div>
      {message && <p className={`fix-message ${message.includes('failed') ? 'failed' : 'succeeded'}`}>{message}</p>}
    </Card>
  );
}

function AboutCard() {
  const replay = () => {
    clearOnboarded();
    requestOnboarding();
  };
  const rows: Array<[string, string]> = [
    ['Version', APP_VERSION],
    ['Platform', webViewPlatform()],
    ['Build', 'Production'],
  ];
  return (
    <Card title="About">
      <dl className="about-rows">
        {rows.map(([label, value]) => (
          <div key={label} className="about-row">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <button type="button" className="btn btn-secondary full-width" onClick={replay}>
        Replay Setup Guide
      </button>
    </Card>
  );
}

export function Settings() {
  return (
    <div className="screen">
      <ScreenHeader title="Settings" subtitle="Your account, the USB driver and this app" />
      <AccountCard />
      <DriverToolsCard />
      <AboutCard />
    </div>
  );
}
