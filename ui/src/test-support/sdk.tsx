// The authentication SDK as the component tests see it (`vi.mock('@sdk', ...)`): a small store
// whose state a test sets, with stable getToken/signOut like the real SDK's.
import { useSyncExternalStore, type ReactNode } from 'react';
import { vi } from 'vitest';

export interface TestUser {
  imageUrl: string;
  firstName: string | null;
  fullName: string | null;
  primaryEmailAddress: { emailAddress: string } | null;
}

interface State {
  isLoaded: boolean;
  isSignedIn: boolean;
  user: TestUser | null;
}

export const ADA: TestUser = {
  imageUrl: '',
  firstName: 'Ada',
  fullName: 'Ada Lovelace',
  primaryEmailAddress: { emailAddress: 'ada@example.com' },
};

let state: State = { isLoaded: true, isSignedIn: false, user: ADA };
const subscribers = new Set<() => void>();

export const getToken = vi.fn(async (): Promise<string | null> => 'session-token');
export const signOut = vi.fn(async () => {
  setAuth({ isSignedIn: false });
});

export function setAuth(partial: Partial<State>) {
  state = { ...state, ...partial };
  for (const notify of Array.from(subscribers)) notify();
}

export function resetAuth(partial: Partial<State> = {}) {
  state = { isLoaded: true, isSignedIn: false, user: ADA, ...partial };
  getToken.mockReset();
  getToken.mockImplementation(async () => 'session-token');
  signOut.mockClear();
}

function useStore() {
  return useSyncExternalStore(
    (notify) => {
      subscribers.add(notify);
      return () => subscribers.delete(notify);
    },
    () => state,
  );
}

export function ClerkProvider({ children }: { publishableKey: string; children?: ReactNode }) {
  return <>{children}</>;
}

export function useAuth() {
  const s = useStore();
  return { isLoaded: s.isLoaded, isSignedIn: s.isLoaded ? s.isSignedIn : undefined, getToken, signOut };
}

export function useUser() {
  const s = useStore();
  return { isLoaded: s.isLoaded, isSignedIn: s.isSignedIn, user: s.isSignedIn ? s.user : null };
}

export function SignIn(props: { routing?: string }) {
  return <div data-testid="sign-in" data-routing={props.routing} />;
}

export function SignUp(props: { routing?: string }) {
  return <div data-testid="sign-up" data-routing={props.routing} />;
}
