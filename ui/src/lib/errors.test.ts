import { describe, expect, it } from 'vitest';
import { classifyError, errorText } from './errors';

describe('classifyError', () => {
  it.each([
    // one per rule, in the back end's own wording where it has one
    ['No calculator found on the USB bus', 'Calculator not connected'],
    ['Device not found', 'Calculator not connected'],
    [
      'TI-84 Plus CE not found. Please connect your calculator with a USB cable and make sure it is turned on.',
      'Calculator not connected',
    ],
    ['USB cable was UNPLUGGED', 'Calculator not connected'],
    ['USB device\nremoved', 'Calculator not connected'],
    [
      "TI-84 CE detected, but it is bound to the 'libusbK' driver, which blocks file transfers. A one-time WinUSB driver setup is required.",
      'USB driver problem',
    ],
    ['USB access was denied. The calculator driver may be missing or broken', 'USB driver problem'],
    ['Failed to download app: error sending request: dns error', "Can't reach the server"],
    ['Operation timed out', "Can't reach the server"],
    ['Connection reset by peer', "Can't reach the server"],
    ['Not authenticated. Please log in first.', 'Session expired'],
    ['Download failed (401): Unauthorized', 'Session expired'],
    ['Your session has EXPIRED', 'Session expired'],
    ['Transfer was interrupted at 40%', 'Transfer interrupted'],
    ['Calculator disconnected during the send', 'Transfer interrupted'],
    [
      'The calculator rejected the variable request (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again.',
      'Calculator memory full',
    ],
    [
      'The calculator rejected the screenshot request (DUSB error 0x0034). It is busy: go to the home screen (press [2nd] [quit]), then try again.',
      'Calculator busy',
    ],
    [
      "The calculator rejected the transfer request (DUSB error 0x0004). The calculator does not accept this variable's name.",
      'Name not accepted',
    ],
    [
      'The calculator rejected the deletion (DUSB error 0x0006). The variable is archived and cannot be deleted from the archive.',
      'Variable is archived',
    ],
    [
      'The calculator rejected the file data (DUSB error 0x0012). The variable is locked on the calculator.',
      'Variable is locked',
    ],
    // the retry's wrapping keeps the calculator's reason
    [
      'Transfer failed twice. First attempt: The calculator rejected the file data (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again. Retry: The calculator rejected the transfer request (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again.',
      'Calculator memory full',
    ],
    // the older wording of a refusal keeps its general title; so does the USB library's own "memory"
    [
      'The calculator rejected the transfer request (DUSB error 0x0004). Make sure it is on the home screen (not inside an app, menu, or a running program) and has enough free memory, then try again.',
      'Something went wrong',
    ],
    ['Opening the calculator: USB error: Insufficient memory', 'Something went wrong'],
    ['Str1.8xs could not be saved: Permission denied.', 'Could not save'],
    ['A.8xs could not be saved: No space left on device. 2 of 5 files were saved before it.', 'Could not save'],
    ['ALPHA.8xp is not a valid calculator file: its checksum does not match', 'Not a calculator file'],
    ['Integrity check failed for QUILL. The download may be corrupted.', 'Something went wrong'],
    ['', 'Something went wrong'],
  ])('%j → %s', (raw, title) => {
    expect(classifyError(raw, null, true)).toMatchObject({ title, raw });
  });

  it.each([
    // the first rule that matches wins
    ['No calculator found: the WinUSB driver is missing', 'Calculator not connected'],
    ['no device: network unreachable', 'Calculator not connected'],
    ['wrong driver after a network error', 'USB driver problem'],
    ['fetch failed: 401 unauthorized', "Can't reach the server"],
    ['session expired while the transfer was aborted', 'Session expired'],
  ])('takes the earlier rule for %j', (raw, title) => {
    expect(classifyError(raw, null, true).title).toBe(title);
  });

  it('says only "offline" while offline, whatever the error, and keeps the raw text', () => {
    const result = classifyError('No calculator found', null, false);
    expect(result.title).toBe('No internet connection');
    expect(result.hint).toMatch(/^You appear to be offline\./);
    expect(result.raw).toBe('No calculator found');
  });

  it('reads the connection state from the web view when not told', () => {
    const online = Object.getOwnPropertyDescriptor(Navigator.prototype, 'onLine');
    Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
    try {
      expect(classifyError('USB device removed', null).title).toBe('No internet connection');
    } finally {
      delete (navigator as { onLine?: boolean }).onLine;
      if (online) Object.defineProperty(Navigator.prototype, 'onLine', online);
    }
    expect(classifyError('USB device removed', null).title).toBe('Calculator not connected');
  });
});

describe('errorText', () => {
  it.each([
    ['a plain string', 'USB access denied', 'USB access denied'],
    ['an Error', new Error('USB access denied'), 'USB access denied'],
    ['anything else', 42, '42'],
  ])('takes the text of %s', (_label, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
