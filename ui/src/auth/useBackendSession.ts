import { useEffect } from 'react';
import { login, logout } from '../api';
import { startTokenSync } from '../lib/tokenSync';

/**
 * Mirrors the SDK's sign-in to the back end: signed out → `logout`; signed in → the session
 * token via `login` at once and every 50 s, until the state (or `getToken`) changes.
 */
export function useBackendSession(
  isLoaded: boolean,
  isSignedIn: boolean | null | undefined,
  getToken: () => Promise<string | null | undefined>,
): void {
  useEffect(() => {
    if (!isLoaded) return undefined;
    if (!isSignedIn) {
      logout().catch(() => {});
      return undefined;
    }
    return startTokenSync({
      getToken: () => getToken(),
      login,
    });
  }, [isLoaded, isSignedIn, getToken]);
}
