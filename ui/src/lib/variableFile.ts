// Looks at a calculator variable file before the page hands it to `send_file`: the back end sends any
// bytes it is given, so a stray download or a cut-off file would otherwise arrive as a broken variable.
//
// The layout read here (offsets from the start of the file; lengths little-endian):
//   0   8 bytes   "**TI83F*", then 0x1A 0x0A
//   55  2 bytes   length of the first entry's header (11, or 13 with version and flags)
//   57  2 bytes   length of the entry's data
//   59  1 byte    variable type
//   60  8 bytes   variable name, padded with NUL bytes
//   55 + 2 + header length: the data length again, then the data

export type FileCheck = { ok: true; name: string } | { ok: false; reason: string };

const SIGNATURE = [...'**TI83F*'].map((c) => c.charCodeAt(0)).concat(0x1a, 0x0a);
const ENTRY_AT = 55;
const NAME_AT = 60;
const NAME_LENGTH = 8;
const SHORTEST_ENTRY_HEADER = 11;

export const REASONS = {
  empty: 'The file is empty.',
  signature: 'This is not a calculator variable file (it does not start with the TI-83 Plus family signature).',
  truncated: 'The file is cut short: it ends before the variable it announces.',
  damaged: 'The variable header in this file is damaged.',
  noName: 'The variable in this file has no name.',
} as const;

const le16 = (bytes: Uint8Array, at: number) => (bytes[at] ?? 0) | ((bytes[at + 1] ?? 0) << 8);

// White space among the characters a Latin-1 byte stands for, as the back end trims it.
const isSpace = (b: number) => (b >= 0x09 && b <= 0x0d) || b === 0x20 || b === 0x85 || b === 0xa0;

/** The variable's name as the back end reads it: up to the first NUL, byte by byte (ISO 8859-1), trimmed. */
export function variableName(bytes: Uint8Array): string {
  const field = bytes.subarray(NAME_AT, NAME_AT + NAME_LENGTH);
  let end = field.indexOf(0);
  if (end < 0) end = field.length;
  let start = 0;
  while (start < end && isSpace(field[start] ?? 0)) start++;
  while (end > start && isSpace(field[end - 1] ?? 0)) end--;
  return String.fromCharCode(...field.subarray(start, end));
}

/** Whether `bytes` is a variable file that can be sent, and the name it goes out under. */
export function checkVariableFile(bytes: Uint8Array): FileCheck {
  if (bytes.length === 0) return { ok: false, reason: REASONS.empty };
  if (bytes.length < SIGNATURE.length || SIGNATURE.some((b, i) => bytes[i] !== b)) {
    return { ok: false, reason: REASONS.signature };
  }
  if (bytes.length < ENTRY_AT + 4) return { ok: false, reason: REASONS.truncated };
  const headerLength = le16(bytes, ENTRY_AT);
  if (headerLength < SHORTEST_ENTRY_HEADER) return { ok: false, reason: REASONS.damaged };
  const dataLength = le16(bytes, ENTRY_AT + 2);
  const entryEnd = ENTRY_AT + 2 + headerLength + 2 + dataLength;
  if (bytes.length < entryEnd) return { ok: false, reason: REASONS.truncated };
  const name = variableName(bytes);
  if (name === '') return { ok: false, reason: REASONS.noName };
  return { ok: true, name };
}
