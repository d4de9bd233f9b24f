// The classifier against what the back end really says: backend-sentences.json is written by the back
// end's own code (tests/unit/backend_sentences.cpp; ctest checks that it is current).
import { describe, expect, it } from 'vitest';
import generated from './backend-sentences.json';
import { classifyError } from './errors';

const NOT_CONNECTED = 'Calculator not connected';
const DRIVER = 'USB driver problem';
const SERVER = "Can't reach the server";
const SESSION = 'Session expired';
const INTERRUPTED = 'Transfer interrupted';
const NOT_A_FILE = 'Not a calculator file';
const OTHER = 'Something went wrong';

// The USB table's sentences, by the kind of failure (the stage in front does not change the title).
const BY_USB_KIND: Record<string, string> = {
  io: NOT_CONNECTED,
  'no-device': NOT_CONNECTED,
  'not-found': NOT_CONNECTED,
  pipe: NOT_CONNECTED,
  access: DRIVER,
  busy: OTHER,
  timeout: OTHER,
  'invalid-param': OTHER,
  overflow: OTHER,
  interrupted: OTHER,
  'no-mem': OTHER,
  'not-supported': OTHER,
  'malformed-descriptor': OTHER,
  other: OTHER,
};

const BY_ID: Record<string, string> = {
  'link.not-found': NOT_CONNECTED,
  'link.busy': OTHER,
  'link.access-denied': DRIVER,
  'link.zero-buffer': OTHER,
  'link.bad-negotiation': OTHER,
  'link.no-answer-twice': OTHER,
  'link.rejected-twice': 'Name not accepted',
  'link.unexpected-packet-twice': OTHER,
  'link.unexpected-raw-packet-twice': OTHER,
  'link.corrupt-packet-twice': OTHER,
  'link.truncated-packet-twice': OTHER,
  'link.oversized-answer-twice': INTERRUPTED,
  'link.wrong-acknowledgement-twice': OTHER,
  'link.rejected-then-unplugged': NOT_CONNECTED,
  'link.unplugged-while-sending': NOT_CONNECTED,
  'link.not-signed-in': SESSION,
  'link.empty-file': OTHER,
  'link.damaged-file': NOT_A_FILE,
  'link.worker-died': OTHER,
  'contents.listing-busy': 'Calculator busy',
  'contents.out-of-memory': 'Calculator memory full',
  'contents.invalid-name': 'Name not accepted',
  'contents.archived': 'Variable is archived',
  'contents.locked': 'Variable is locked',
  'install.not-signed-in': SESSION,
  'install.not-found': NOT_CONNECTED,
  'install.session-expired': SESSION,
  'install.answer-too-large': OTHER,
  'install.app-not-found': OTHER,
  'install.server-error': OTHER,
  'install.truncated-answer': OTHER,
  'install.wrong-digest': OTHER,
  'install.bad-base64': OTHER,
  'install.server-unreachable': SERVER,
  'install.rejected-twice': OTHER,
  'install.unplugged-while-sending': NOT_CONNECTED,
};

const sentences: ReadonlyArray<{ id: string; text: string }> = generated.sentences;

function expectedTitle(id: string): string | undefined {
  const usb = /^usb\.[a-z-]+\.([a-z-]+)$/.exec(id);
  return usb ? BY_USB_KIND[usb[1] ?? ''] : BY_ID[id];
}

describe("the back end's own sentences", () => {
  it('are all here, and each has a title decided above', () => {
    expect(sentences.length).toBeGreaterThan(100);
    expect(sentences.filter(({ id }) => expectedTitle(id) === undefined).map(({ id }) => id)).toEqual([]);
    const ids = new Set(sentences.map(({ id }) => id));
    expect(Object.keys(BY_ID).filter((id) => !ids.has(id))).toEqual([]);
  });

  it.each(sentences.map(({ id, text }) => [id, text, expectedTitle(id)]))('%s', (_id, text, title) => {
    expect(classifyError(text, 'windows', true)).toMatchObject({ title, raw: text });
  });
});
