// The demo's own sign-in: who is signed in on this page, held in memory only (a reload signs out).
// The back end hands out the session tokens (`demo_sign_in`) and verifies them through `login`
// like any other.
import { demoSignIn } from '../api';

export interface DemoIdentity {
  email: string;
  firstName: string;
  lastName: string;
}

/** The profile as the page reads it from the SDK. */
export interface DemoUser {
  imageUrl: string;
  firstName: string | null;
  fullName: string | null;
  primaryEmailAddress: { emailAddress: string };
}

export interface DemoSession {
  identity: DemoIdentity | null;
  user: DemoUser | null;
}

const SIGNED_OUT: DemoSession = { identity: null, user: null };

let session: DemoSession = SIGNED_OUT;
/** The token of the sign-in itself, handed out by the first getToken. */
let unusedToken: string | null = null;
const subscribers = new Set<() => void>();

function publish(next: DemoSession) {
  session = next;
  for (const notify of Array.from(subscribers)) notify();
}

export function currentSession(): DemoSession {
  return session;
}

export function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => {
    subscribers.delete(notify);
  };
}

async function requestToken(identity: DemoIdentity): Promise<string> {
  const answer = await demoSignIn(identity.email, identity.firstName, identity.lastName);
  if (typeof answer?.token !== 'string' || answer.token === '') {
    throw 'The demo sign-in service answered without a session token.';
  }
  return answer.token;
}

function userOf({ email, firstName, lastName }: DemoIdentity): DemoUser {
  return {
    imageUrl: '',
    firstName: firstName || null,
    fullName: [firstName, lastName].filter(Boolean).join(' ') || null,
    primaryEmailAddress: { emailAddress: email },
  };
}

/** Signs in once the back end has given a token; rejects with its error text otherwise. */
export async function signIn(identity: DemoIdentity): Promise<void> {
  const token = await requestToken(identity);
  unusedToken = token;
  publish({ identity, user: userOf(identity) });
}

export async function signOut(): Promise<void> {
  unusedToken = null;
  publish(SIGNED_OUT);
}

/**
 * The session token, or null when signed out. Like the SDK's tokens the back end's are short-lived,
 * so every request after the first asks the back end for a fresh one.
 */
export async function getToken(): Promise<string | null> {
  const { identity } = session;
  if (identity === null) return null;
  if (unusedToken !== null) {
    const token = unusedToken;
    unusedToken = null;
    return token;
  }
  const token = await requestToken(identity);
  // Signed out (or in as someone else) meanwhile: this token is nobody's any more.
  return session.identity === identity ? token : null;
}
