// The one door to the authentication SDK. Everything else imports `@sdk`, never the SDK package
// itself, so that the browser-test build can put a stand-in here (see vite.config.ts).
import { useAuth as useSdkAuth } from '@clerk/react';

export { ClerkProvider, SignIn, SignUp, useUser } from '@clerk/react';

/** The part of the SDK's auth state that the page reads. */
export function useAuth() {
  const { isLoaded, isSignedIn, getToken, signOut } = useSdkAuth();
  return { isLoaded, isSignedIn, getToken, signOut };
}
