// Turns the back end's error texts into something a person can act on. The back end speaks in
// whole sentences; we only pick a heading and a hint by the wording and keep the text itself.
import { driverTexts } from './driverTexts';

export interface FriendlyError {
  title: string;
  hint: string;
  /** The error's own text, shown under "details". */
  raw: string;
}

/** The text of anything a promise rejected with: the back end rejects with plain strings. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const OFFLINE: Omit<FriendlyError, 'raw'> = {
  title: 'No internet connection',
  hint:
    'You appear to be offline. App downloads need an internet connection; USB transfers of apps ' +
    'you have already downloaded still work.',
};

// Tried in this order; the first match wins. `s` lets ".*" reach across line breaks. A hint may
// depend on the platform the back end runs on (how USB access is set up there).
type Hint = string | ((platform: string | null) => string);
const RULES: ReadonlyArray<{ pattern: RegExp; title: string; hint: Hint }> = [
  {
    pattern:
      /no (calculator|device)|not connected|device not found|ti-84 plus ce not found|disconnected or stopped responding|usb.*(unplugged|removed)/is,
    title: 'Calculator not connected',
    hint: 'Plug your TI-84 Plus CE into a USB port, make sure it is turned on, and try again.',
  },
  {
    pattern: /wrong driver|driver.*(missing|not installed)|winusb/is,
    title: 'USB driver problem',
    hint: (platform) => driverTexts(platform).driverProblemHint,
  },
  {
    pattern: /network|connection (refused|reset|closed)|timed? ?out|dns|offline|fetch|unreachable|failed to download app/is,
    title: "Can't reach the server",
    hint: 'Check your internet connection and try again. If you are online, our servers may be briefly unavailable.',
  },
  {
    pattern: /unauthorized|not (logged in|authenticated)|session.*(expired|invalid)|401/is,
    title: 'Session expired',
    hint: 'Your sign-in session has expired. Sign out and sign back in to continue.',
  },
  {
    pattern: /is not a valid calculator file/is,
    title: 'Not a calculator file',
    hint:
      'This file is damaged or is not a TI-84 Plus CE file, so nothing was sent. Download it again or ' +
      'choose another file.',
  },
  // The calculator's own refusals (DUSB error packets), each worded by the back end with its reason.
  {
    pattern: /it is out of memory/is,
    title: 'Calculator memory full',
    hint:
      'The calculator has no room left for this. Delete or archive something on it (the Calculator screen ' +
      'shows what takes the room), then try again.',
  },
  {
    pattern: /it is busy: go to the home screen/is,
    title: 'Calculator busy',
    hint: 'The calculator is doing something else. Go to its home screen (press [2nd] [quit]), then try again.',
  },
  {
    pattern: /does not accept this variable's name/is,
    title: 'Name not accepted',
    hint:
      "The calculator refused the variable's name. Make sure the file is meant for the TI-84 Plus CE, or " +
      'rename the variable, then try again.',
  },
  {
    pattern: /is archived and cannot be deleted/is,
    title: 'Variable is archived',
    hint:
      'Move the variable back to RAM on the calculator ([2nd] [mem], Mem Management/Delete), then delete it ' +
      'again.',
  },
  {
    pattern: /variable is locked on the calculator/is,
    title: 'Variable is locked',
    hint: 'A program or app on the calculator holds this variable. Close it on the calculator, then try again.',
  },
  {
    pattern: /could not be saved: /is,
    title: 'Could not save',
    hint: 'Choose another place on this computer (a folder you may write to, with enough free space), then try again.',
  },
  {
    pattern: /transfer.*(interrupt|abort)|disconnect.*during/is,
    title: 'Transfer interrupted',
    hint:
      'The connection to the calculator was lost mid-transfer. Reconnect the USB cable and retry — ' +
      'nothing on the calculator was damaged.',
  },
];

const UNKNOWN: Omit<FriendlyError, 'raw'> = {
  title: 'Something went wrong',
  hint: 'An unexpected error occurred. Try again — if it keeps happening, contact support with the details below.',
};

function isOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

/**
 * Classifies an error for display; `platform` is the back end's (DriverStatus.platform), or null
 * while none is known. While the computer is offline that is all we say.
 */
export function classifyError(error: unknown, platform: string | null, online: boolean = isOnline()): FriendlyError {
  const raw = errorText(error);
  if (!online) return { ...OFFLINE, raw };
  const rule = RULES.find(({ pattern }) => pattern.test(raw));
  if (!rule) return { ...UNKNOWN, raw };
  return { title: rule.title, hint: typeof rule.hint === 'string' ? rule.hint : rule.hint(platform), raw };
}
