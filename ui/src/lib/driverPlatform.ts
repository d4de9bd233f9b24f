// The platform the back end named in its latest driver status. Every `check_driver_status` and
// `fix_driver` answer passes through here (api.ts), so screens that never ask for a status
// themselves (Transfer, the setup guide's welcome, the error classifier's callers) still word their
// USB advice for the system the back end runs on.
import { useSyncExternalStore } from 'react';
import { driverTexts, type DriverTexts } from './driverTexts';

let known: string | null = null;
const listeners = new Set<() => void>();

function setKnown(platform: string | null): void {
  if (platform === known) return;
  known = platform;
  for (const listener of Array.from(listeners)) listener();
}

/** Notes the platform of a driver status answer and hands the answer back. */
export function noteDriverPlatform<T>(answer: T): T {
  const platform = (answer as { platform?: unknown } | null)?.platform;
  if (typeof platform === 'string') setKnown(platform);
  return answer;
}

/** The last platform seen, or null before the first driver status. */
export function knownDriverPlatform(): string | null {
  return known;
}

/** Forgets the platform, as at start-up; for tests that begin with a fresh back end. */
export function forgetDriverPlatform(): void {
  setKnown(null);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The driver texts for the last platform seen; re-renders when a status names another one. */
export function useDriverTexts(): DriverTexts {
  return driverTexts(useSyncExternalStore(subscribe, knownDriverPlatform));
}
