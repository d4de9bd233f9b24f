// The "setup guide finished" flag in the web view's local storage, and the page-wide request to
// show the guide again. The flag belongs to the web view, not to an account.

export const ONBOARDED_KEY = 'corvane_onboarded';
export const SHOW_ONBOARDING_EVENT = 'corvane:show-onboarding';

type FlagStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function defaultStorage(): FlagStorage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** True only for the exact value "1". A storage that cannot be read counts as not finished. */
export function isOnboarded(storage: FlagStorage | undefined = defaultStorage()): boolean {
  try {
    return storage?.getItem(ONBOARDED_KEY) === '1';
  } catch {
    return false;
  }
}

export function markOnboarded(storage: FlagStorage | undefined = defaultStorage()): void {
  try {
    storage?.setItem(ONBOARDED_KEY, '1');
  } catch (error) {
    console.warn('Could not store the onboarding flag:', error);
  }
}

export function clearOnboarded(storage: FlagStorage | undefined = defaultStorage()): void {
  try {
    storage?.removeItem(ONBOARDED_KEY);
  } catch (error) {
    console.warn('Could not clear the onboarding flag:', error);
  }
}

/** Asks the frame to open the setup guide at its first step. */
export function requestOnboarding(): void {
  window.dispatchEvent(new Event(SHOW_ONBOARDING_EVENT));
}
