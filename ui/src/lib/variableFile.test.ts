import { describe, expect, it } from 'vitest';
import { flashFile, variableFile } from '../test-support/variableFiles';
import { checkCalculatorFile, REASONS } from './variableFile';

const good = variableFile({ name: 'PRGM' });
const withByte = (file: Uint8Array, at: number, value: number) => {
  const copy = file.slice();
  copy[at] = value;
  return copy;
};

describe('checkCalculatorFile with a variable file', () => {
  it.each([
    ['a program', good, 'PRGM'],
    ['an entry header of 11 bytes', variableFile({ name: 'OLD', headerLength: 11 }), 'OLD'],
    ['a file without its checksum', good.subarray(0, good.length - 2), 'PRGM'],
    ['two entries: the first one names it', variableFile({ name: 'FIRST' }, { name: 'SECOND' }), 'FIRST'],
    ['a name of all eight bytes', variableFile({ name: 'ABCDEFGH' }), 'ABCDEFGH'],
    ['a name with spaces around it', variableFile({ name: '  A B ' }), 'A B'],
    ['a name with Latin-1 bytes', variableFile({ name: [0xe9, 0x5b, 0xa0] }), 'é['],
    ['a name with a byte after its NUL', variableFile({ name: [0x41, 0x00, 0x42] }), 'A'],
    ['the data of a large variable', variableFile({ name: 'BIG', data: Array(3000).fill(7) }), 'BIG'],
  ])('accepts %s', (_label, file, name) => {
    expect(checkCalculatorFile(file)).toEqual({ ok: true, kind: 'variable', name });
  });

  it.each([
    ['an empty file', new Uint8Array(0), REASONS.empty],
    ['a text file', new TextEncoder().encode('hello, calculator\n'.repeat(10)), REASONS.signature],
    ['a lower-case signature', withByte(good, 3, 't'.charCodeAt(0)), REASONS.signature],
    ['a signature without 1A 0A', withByte(good, 9, 0x0d), REASONS.signature],
    ['only the signature', good.subarray(0, 10), REASONS.truncated],
    ['a file that ends inside the entry header', good.subarray(0, 64), REASONS.truncated],
    ['a file that ends inside the data', variableFile({ name: 'BIG', data: Array(300).fill(7) }).subarray(0, 200), REASONS.truncated],
    ['one data byte short', good.subarray(0, good.length - 3), REASONS.truncated],
    ['an entry header length of 0', withByte(good, 55, 0), REASONS.damaged],
    ['a name of NUL bytes', variableFile({ name: [] }), REASONS.noName],
    ['a name of spaces', variableFile({ name: '   \t' }), REASONS.noName],
  ])('refuses %s', (_label, file, reason) => {
    expect(checkCalculatorFile(file)).toEqual({ ok: false, reason });
  });
});

describe('checkCalculatorFile with a Flash application file', () => {
  const app = flashFile({ name: 'QUILL' });

  it.each([
    ['an application', app, 'QUILL'],
    ['a name of all eight bytes', flashFile({ name: 'LUMENPAD' }), 'LUMENPAD'],
    // The length byte bounds the name: what follows it in the field is not part of it.
    ['a name field longer than its length says', flashFile({ name: 'QUILLBOX', nameLength: 5 }), 'QUILL'],
    ['a name padded with NUL bytes within its length', flashFile({ name: 'CAS', nameLength: 8 }), 'CAS'],
    ['data ending exactly at the end of the file', flashFile({ name: 'BIG', data: Array(70_000).fill(0xff) }), 'BIG'],
    ['bytes after the announced data', Uint8Array.from([...app, 1, 2, 3]), 'QUILL'],
    ['no data at all', flashFile({ name: 'EMPTY', data: [] }), 'EMPTY'],
  ])('accepts %s', (_label, file, name) => {
    expect(checkCalculatorFile(file)).toEqual({ ok: true, kind: 'application', name });
  });

  it.each([
    ['only the signature', app.subarray(0, 8), REASONS.flashTruncated],
    ['a file that ends inside the header', app.subarray(0, 77), REASONS.flashTruncated],
    ['one data byte short', app.subarray(0, app.length - 1), REASONS.flashTruncated],
    ['a data length past the end', flashFile({ name: 'QUILL', announced: 6 }), REASONS.flashTruncated],
    // 4 bytes little-endian: a high byte alone announces 16 MiB.
    ['a data length whose high byte is set', withByte(app, 77, 0x01), REASONS.flashTruncated],
    ['the data type of an operating system', flashFile({ name: 'OS', type: 0x23 }), REASONS.notApplication],
    ['the data type of a certificate', flashFile({ name: 'CERT', type: 0x25 }), REASONS.notApplication],
    ['a name length past the name field', flashFile({ name: 'QUILL', nameLength: 9 }), REASONS.flashDamaged],
    ['a name length of 0', flashFile({ name: 'QUILL', nameLength: 0 }), REASONS.flashNoName],
    ['a name of NUL bytes', flashFile({ name: '', nameLength: 8 }), REASONS.flashNoName],
    ['a signature with one byte wrong', withByte(app, 7, 0x2a + 1), REASONS.signature],
  ])('refuses %s', (_label, file, reason) => {
    expect(checkCalculatorFile(file)).toEqual({ ok: false, reason });
  });
});
