// Stand-in for the authentication SDK in the browser-test build (the build aliases the page's one
// SDK module to this file). The test drives it through `window.__fakeAuth`:
//
//   __fakeAuth.state            { isLoaded, isSignedIn, user, token, tokenError, holdTokens }
//   __fakeAuth.set(partial)     changes the state; every component using the hooks re-renders
//   __fakeAuth.tokens           the tokens getToken handed out, in order
//   __fakeAuth.getTokenCalls    how often getToken was called
//   __fakeAuth.signOutCalls     how often signOut was called, and with which arguments
//   __fakeAuth.releaseTokens()  answers the getToken calls held back while state.holdTokens is true
//   __fakeAuth.provider         the props the provider received (without children)
//   __fakeAuth.rendered         the props of every SignIn / SignUp render: { component, props }
//
// An init script may set `window.__fakeAuthInit` (a partial state) before the page loads.
import { useSyncExternalStore, type ReactNode } from 'react';

interface FakeUser {
  imageUrl: string;
  firstName: string | null;
  fullName: string | null;
  primaryEmailAddress: { emailAddress: string } | null;
}

interface FakeState {
  isLoaded: boolean;
  isSignedIn: boolean;
  user: FakeUser | null;
  /** Base of the tokens getToken gives ("{token}.{n}"); null: getToken gives no token. */
  token: string | null;
  /** When set, getToken rejects with an Error carrying this message. */
  tokenError: string | null;
  /** When true, getToken waits until releaseTokens(). */
  holdTokens: boolean;
}

type Props = Record<string, unknown>;

const DEFAULT_USER: FakeUser = {
  imageUrl: '',
  firstName: 'Ada',
  fullName: 'Ada Lovelace',
  primaryEmailAddress: { emailAddress: 'ada@example.com' },
};

const scope = window as unknown as { __fakeAuthInit?: Partial<FakeState>; __fakeAuth?: unknown };

let state: FakeState = {
  isLoaded: true,
  isSignedIn: false,
  user: DEFAULT_USER,
  token: 'session-token',
  tokenError: null,
  holdTokens: false,
  ...scope.__fakeAuthInit,
};
const subscribers = new Set<() => void>();
const held: Array<() => void> = [];

function withoutChildren(props: Props): Props {
  const { children: _children, ...rest } = props;
  return rest;
}

const control = {
  get state() {
    return state;
  },
  set(partial: Partial<FakeState>) {
    state = { ...state, ...partial };
    for (const notify of Array.from(subscribers)) notify();
  },
  tokens: [] as string[],
  getTokenCalls: 0,
  signOutCalls: [] as unknown[][],
  provider: null as Props | null,
  rendered: [] as Array<{ component: 'SignIn' | 'SignUp'; props: Props }>,
  releaseTokens() {
    for (const release of held.splice(0)) release();
  },
};
scope.__fakeAuth = control;

function subscribe(notify: () => void) {
  subscribers.add(notify);
  return () => {
    subscribers.delete(notify);
  };
}

function useFakeState(): FakeState {
  return useSyncExternalStore(subscribe, () => state);
}

// Stable identities, like the SDK's: a new function would restart everything that depends on it.
async function getToken(): Promise<string | null> {
  control.getTokenCalls++;
  if (state.holdTokens) await new Promise<void>((resolve) => held.push(resolve));
  if (state.tokenError !== null) throw new Error(state.tokenError);
  if (state.token === null) return null;
  const token = `${state.token}.${control.tokens.length + 1}`;
  control.tokens.push(token);
  return token;
}

async function signOut(...args: unknown[]): Promise<void> {
  control.signOutCalls.push(args);
  await Promise.resolve();
  control.set({ isSignedIn: false });
}

export function ClerkProvider(props: { publishableKey: string; children?: ReactNode } & Props) {
  control.provider = withoutChildren(props);
  return <>{props.children}</>;
}

export function useAuth() {
  const s = useFakeState();
  return {
    isLoaded: s.isLoaded,
    isSignedIn: s.isLoaded ? s.isSignedIn : undefined,
    getToken,
    signOut,
  };
}

export function useUser() {
  const s = useFakeState();
  if (!s.isLoaded) return { isLoaded: false, isSignedIn: undefined, user: undefined };
  return { isLoaded: true, isSignedIn: s.isSignedIn, user: s.isSignedIn ? s.user : null };
}

function StandIn({ component, testId, props }: { component: 'SignIn' | 'SignUp'; testId: string; props: Props }) {
  control.rendered.push({ component, props: withoutChildren(props) });
  return (
    <div data-testid={testId} data-routing={String(props.routing ?? '')}>
      {component} component
    </div>
  );
}

export function SignIn(props: Props) {
  return <StandIn component="SignIn" testId="sign-in" props={props} />;
}

export function SignUp(props: Props) {
  return <StandIn component="SignUp" testId="sign-up" props={props} />;
}
