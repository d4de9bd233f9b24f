// The demo flavour's stand-in for the authentication SDK (`npm run build:demo` aliases `@sdk` to
// this file): the same components and hooks, over a local sign-in whose tokens come from the back
// end. It offers exactly what src/auth/sdk.ts offers.
import { useSyncExternalStore, type ReactNode } from 'react';
import { DemoForm } from './DemoForm';
import { currentSession, getToken, signOut, subscribe } from './session';

function useSession() {
  return useSyncExternalStore(subscribe, currentSession);
}

/** Nothing to load: the demo needs no service, so the key is not used. */
export function ClerkProvider({ children }: { publishableKey: string; children?: ReactNode }) {
  return <>{children}</>;
}

export function useAuth() {
  const { user } = useSession();
  return { isLoaded: true, isSignedIn: user !== null, getToken, signOut };
}

export function useUser() {
  const { user } = useSession();
  return { isLoaded: true, isSignedIn: user !== null, user };
}

// The page's routing and appearance options are for the service's own forms.
export function SignIn(_props: Record<string, unknown>) {
  return <DemoForm mode="signin" />;
}

export function SignUp(_props: Record<string, unknown>) {
  return <DemoForm mode="signup" />;
}
