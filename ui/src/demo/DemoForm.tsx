import { useId, useState, type FormEvent } from 'react';
import { Spinner } from '../components/common';
import { useAlive } from '../hooks/useAlive';
import { signIn } from './session';

function asText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function Field({
  label,
  type = 'text',
  autoComplete,
  value,
  onChange,
}: {
  label: string;
  type?: 'text' | 'email' | 'password';
  autoComplete: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <div className="demo-field">
      <label htmlFor={id}>{label}</label>
      <input id={id} type={type} autoComplete={autoComplete} value={value} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

/**
 * The demo's sign-in and sign-up form: any e-mail address and any password (the password is not
 * sent anywhere); sign-up also asks for a name. The back end checks what it needs and answers
 * with a token or with the text shown under the fields.
 */
export function DemoForm({ mode }: { mode: 'signin' | 'signup' }) {
  const signingUp = mode === 'signup';
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [firstName, setFirstName] = useState('');
  const [lastName, setLastName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useAlive();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    signIn({
      email: email.trim(),
      firstName: signingUp ? firstName.trim() : '',
      lastName: signingUp ? lastName.trim() : '',
    })
      .catch((failure: unknown) => {
        if (alive.current) setError(asText(failure));
      })
      .finally(() => {
        if (alive.current) setBusy(false);
      });
  };

  return (
    <form className="demo-form" data-testid={signingUp ? 'sign-up' : 'sign-in'} noValidate onSubmit={submit}>
      <h2 className="demo-form-title">{signingUp ? 'Create a demo account' : 'Sign in to the demo'}</h2>
      <p className="demo-form-note">Demo sign-in — any e-mail and password</p>
      {signingUp && (
        <div className="demo-form-names">
          <Field label="First name" autoComplete="given-name" value={firstName} onChange={setFirstName} />
          <Field label="Last name" autoComplete="family-name" value={lastName} onChange={setLastName} />
        </div>
      )}
      <Field label="E-mail address" type="email" autoComplete="email" value={email} onChange={setEmail} />
      <Field
        label="Password"
        type="password"
        autoComplete={signingUp ? 'new-password' : 'current-password'}
        value={password}
        onChange={setPassword}
      />
      {error !== null && (
        <p className="demo-form-error selectable" role="alert">
          {error}
        </p>
      )}
      <button type="submit" className="btn btn-primary demo-form-submit" disabled={busy}>
        {busy ? <Spinner tone="brand-light" /> : 'Continue'}
      </button>
    </form>
  );
}
