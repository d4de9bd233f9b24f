// Looks at a calculator file before the page hands it to `send_file`: the back end sends any bytes it
// is given, so a stray download or a cut-off file would otherwise arrive as a broken variable.
//
// A variable file (.8xp, .8xv, ...; offsets from the start of the file, lengths little-endian):
//   0   8 bytes   "**TI83F*", then 0x1A 0x0A
//   55  2 bytes   length of the first entry's header (11, or 13 with version and flags)
//   57  2 bytes   length of the entry's data
//   59  1 byte    variable type
//   60  8 bytes   variable name, padded with NUL bytes
//   55 + 2 + header length: the data length again, then the data
//
// A Flash application file (.8ek):
//   0   8 bytes   "**TIFL**"
//   16  1 byte    length of the name
//   17  8 bytes   the application's name, padded with NUL bytes
//   49  1 byte    data type: 0x24, an application
//   74  4 bytes   length of the data
//   78            the data

export type FileKind = 'variable' | 'application';

export type FileCheck = { ok: true; kind: FileKind; name: string } | { ok: false; reason: string };

const bytesOf = (text: string) => [...text].map((c) => c.charCodeAt(0));
const SIGNATURE = bytesOf('**TI83F*').concat(0x1a, 0x0a);
const FLASH_SIGNATURE = bytesOf('**TIFL**');
const ENTRY_AT = 55;
const NAME_AT = 60;
const NAME_LENGTH = 8;
const SHORTEST_ENTRY_HEADER = 11;

const FLASH_NAME_LENGTH_AT = 16;
const FLASH_NAME_AT = 17;
const FLASH_TYPE_AT = 49;
const FLASH_DATA_LENGTH_AT = 74;
const FLASH_DATA_AT = 78;
/** The data type of a Flash application, as the calculator lists it too. */
export const APPLICATION_TYPE = 0x24;

export const REASONS = {
  empty: 'The file is empty.',
  signature:
    'This is not a calculator file (it starts with neither the signature of a variable file nor that of a Flash application).',
  truncated: 'The file is cut short: it ends before the variable it announces.',
  damaged: 'The variable header in this file is damaged.',
  noName: 'The variable in this file has no name.',
  flashTruncated: 'The file is cut short: it ends before the application it announces.',
  flashDamaged: 'The application header in this file is damaged.',
  notApplication: 'This Flash file does not hold an application.',
  flashNoName: 'The application in this file has no name.',
} as const;

const le16 = (bytes: Uint8Array, at: number) => (bytes[at] ?? 0) | ((bytes[at + 1] ?? 0) << 8);
const le32 = (bytes: Uint8Array, at: number) => le16(bytes, at) + le16(bytes, at + 2) * 0x10000;
const startsWith = (bytes: Uint8Array, signature: readonly number[]) =>
  bytes.length >= signature.length && signature.every((b, i) => bytes[i] === b);

// White space among the characters a Latin-1 byte stands for, as the back end trims it.
const isSpace = (b: number) => (b >= 0x09 && b <= 0x0d) || b === 0x20 || b === 0x85 || b === 0xa0;

/** A name field as the back end reads it: up to the first NUL, byte by byte (ISO 8859-1), trimmed. */
function nameOf(field: Uint8Array): string {
  let end = field.indexOf(0);
  if (end < 0) end = field.length;
  let start = 0;
  while (start < end && isSpace(field[start] ?? 0)) start++;
  while (end > start && isSpace(field[end - 1] ?? 0)) end--;
  return String.fromCharCode(...field.subarray(start, end));
}

/** The variable's name as the back end reads it. */
export const variableName = (bytes: Uint8Array) => nameOf(bytes.subarray(NAME_AT, NAME_AT + NAME_LENGTH));

/** A Flash application file: its header read as the calculator's link software writes it. */
function checkApplicationFile(bytes: Uint8Array): FileCheck {
  if (bytes.length < FLASH_DATA_AT) return { ok: false, reason: REASONS.flashTruncated };
  const nameLength = bytes[FLASH_NAME_LENGTH_AT] ?? 0;
  if (nameLength > NAME_LENGTH) return { ok: false, reason: REASONS.flashDamaged };
  if (bytes[FLASH_TYPE_AT] !== APPLICATION_TYPE) return { ok: false, reason: REASONS.notApplication };
  if (bytes.length < FLASH_DATA_AT + le32(bytes, FLASH_DATA_LENGTH_AT)) return { ok: false, reason: REASONS.flashTruncated };
  const name = nameOf(bytes.subarray(FLASH_NAME_AT, FLASH_NAME_AT + nameLength));
  if (name === '') return { ok: false, reason: REASONS.flashNoName };
  return { ok: true, kind: 'application', name };
}

/**
 * Whether `bytes` is a calculator file that can be sent (a variable file, or a Flash application
 * file), which of the two, and the name it goes out under.
 */
export function checkCalculatorFile(bytes: Uint8Array): FileCheck {
  if (bytes.length === 0) return { ok: false, reason: REASONS.empty };
  if (startsWith(bytes, FLASH_SIGNATURE)) return checkApplicationFile(bytes);
  if (!startsWith(bytes, SIGNATURE)) return { ok: false, reason: REASONS.signature };
  if (bytes.length < ENTRY_AT + 4) return { ok: false, reason: REASONS.truncated };
  const headerLength = le16(bytes, ENTRY_AT);
  if (headerLength < SHORTEST_ENTRY_HEADER) return { ok: false, reason: REASONS.damaged };
  const dataLength = le16(bytes, ENTRY_AT + 2);
  const entryEnd = ENTRY_AT + 2 + headerLength + 2 + dataLength;
  if (bytes.length < entryEnd) return { ok: false, reason: REASONS.truncated };
  const name = variableName(bytes);
  if (name === '') return { ok: false, reason: REASONS.noName };
  return { ok: true, kind: 'variable', name };
}
