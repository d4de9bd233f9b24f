// Keeps the back end's copy of the session token fresh while the user is signed in.
import { browserTimers, startPoll, type Timers } from './timers';

export const TOKEN_SYNC_INTERVAL_MS = 50_000;

export interface TokenSyncOptions {
  /** The SDK's token request (no options: the session token). */
  getToken: () => Promise<string | null | undefined>;
  /** Hands the token to the back end. */
  login: (token: string) => Promise<unknown>;
  intervalMs?: number;
  timers?: Timers;
  report?: (error: unknown) => void;
}

const reportToConsole = (error: unknown) => console.error('Backend auth sync failed:', error);

/**
 * Syncs once at once and then every interval. A tick never waits for the one before it. Returns
 * the function that stops the job; a token that arrives after that is not sent.
 */
export function startTokenSync({
  getToken,
  login,
  intervalMs = TOKEN_SYNC_INTERVAL_MS,
  timers = browserTimers,
  report = reportToConsole,
}: TokenSyncOptions): () => void {
  return startPoll(
    (stopped) => {
      void (async () => {
        try {
          const token = await getToken();
          if (!token || stopped()) return;
          await login(token);
        } catch (error) {
          report(error);
        }
      })();
    },
    intervalMs,
    { timers },
  );
}
