// Calculator variable files for the tests, built byte by byte so that each case shows its one fault.

export interface EntrySpec {
  /** The name field's bytes (padded with NUL to 8), or a text of single-byte characters. */
  name: string | number[];
  type?: number;
  data?: number[];
  /** 13 with version and flags (the usual), or 11 as older files have it. */
  headerLength?: 11 | 13;
}

const bytesOf = (text: string) => [...text].map((c) => c.charCodeAt(0));
const le16 = (n: number) => [n & 0xff, (n >> 8) & 0xff];

function entry({ name, type = 0x05, data = [0x02, 0x00, 0xbb, 0x6d], headerLength = 13 }: EntrySpec): number[] {
  const field = (typeof name === 'string' ? bytesOf(name) : name).concat(Array(8).fill(0)).slice(0, 8);
  const tail = headerLength === 13 ? [0x00, 0x00] : [];
  return [...le16(headerLength), ...le16(data.length), type, ...field, ...tail, ...le16(data.length), ...data];
}

/** A whole file: signature, comment, the entries, and the checksum. */
export function variableFile(...entries: EntrySpec[]): Uint8Array {
  const body = entries.flatMap(entry);
  const comment = bytesOf('Made by the tests').concat(Array(42).fill(0)).slice(0, 42);
  const sum = body.reduce((a, b) => a + b, 0);
  return Uint8Array.from([...bytesOf('**TI83F*'), 0x1a, 0x0a, 0x00, ...comment, ...le16(body.length), ...body, ...le16(sum)]);
}

export interface FlashSpec {
  /** The name field's text; `nameLength` defaults to its length. */
  name: string;
  nameLength?: number;
  type?: number;
  data?: number[];
  /** The data length the header announces, when it is not the data's. */
  announced?: number;
}

const le32 = (n: number) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];

/** A Flash application file: its 78-byte header (the fields the page reads set, the rest zero), then the data. */
export function flashFile({ name, nameLength = name.length, type = 0x24, data = [0x80, 0x0f, 0, 0, 0x12], announced }: FlashSpec): Uint8Array {
  const header = Array<number>(78).fill(0);
  header.splice(0, 8, ...bytesOf('**TIFL**'));
  header[16] = nameLength;
  header.splice(17, 8, ...bytesOf(name).concat(Array(8).fill(0)).slice(0, 8));
  header[49] = type;
  header.splice(74, 4, ...le32(announced ?? data.length));
  return Uint8Array.from([...header, ...data]);
}
