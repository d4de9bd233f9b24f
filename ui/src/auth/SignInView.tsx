import { useState } from 'react';
import { SignIn, SignUp } from '@sdk';
import { APP_VERSION, LogoBadge } from '../components/common';

// Our colours for the SDK's ready-made forms (element keys are the SDK's).
const appearance = {
  elements: {
    rootBox: { width: '100%' },
    card: {
      backgroundColor: 'var(--surface-light)',
      border: '1px solid var(--surface-border)',
      boxShadow: 'var(--shadow-lg)',
    },
    headerTitle: { color: '#ffffff' },
    headerSubtitle: { color: '#9ca3af' },
    socialButtonsBlockButton: {
      backgroundColor: 'var(--surface-lighter)',
      border: '1px solid var(--surface-border)',
      color: '#e5e7eb',
      '&:hover': { backgroundColor: 'var(--surface-border)' },
    },
    formFieldLabel: { color: '#d1d5db' },
    formFieldInput: {
      backgroundColor: 'var(--surface)',
      border: '1px solid var(--surface-border)',
      color: '#ffffff',
      '&:focus': { borderColor: 'var(--brand-500)', outline: '1px solid var(--brand-500)' },
    },
    formButtonPrimary: {
      backgroundColor: 'var(--brand-600)',
      color: '#ffffff',
      '&:hover': { backgroundColor: 'var(--brand-500)' },
    },
    footerActionLink: {
      color: 'var(--brand-400)',
      '&:hover': { color: 'var(--brand-300)' },
    },
    dividerLine: { backgroundColor: 'var(--surface-border)' },
    dividerText: { color: '#6b7280' },
  },
};

type Mode = 'signin' | 'signup';

/** "/login": the SDK's sign-in or sign-up form under our header. */
export function SignInView() {
  const [mode, setMode] = useState<Mode>('signin');
  const tab = (value: Mode, label: string) => (
    <button
      type="button"
      className={`mode-switch-button${mode === value ? ' active' : ''}`}
      aria-pressed={mode === value}
      onClick={() => setMode(value)}
    >
      {label}
    </button>
  );
  return (
    <div className="signin-view">
      <header className="signin-header slide-up">
        <LogoBadge size={64} className="logo-badge-glow" />
        <h1>Corvane</h1>
        <p>TI-84 CAS Desktop Companion</p>
      </header>
      <div className="signin-panel slide-up">
        <div className="mode-switch">
          {tab('signin', 'Sign In')}
          {tab('signup', 'Sign Up')}
        </div>
        <div className="signin-form">
          {mode === 'signin' ? (
            <SignIn routing="hash" appearance={appearance} />
          ) : (
            <SignUp routing="hash" appearance={appearance} />
          )}
        </div>
      </div>
      <footer className="signin-footer">Corvane v{APP_VERSION}</footer>
    </div>
  );
}
