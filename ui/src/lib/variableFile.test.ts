import { describe, expect, it } from 'vitest';
import { variableFile } from '../test-support/variableFiles';
import { checkVariableFile, REASONS } from './variableFile';

const good = variableFile({ name: 'PRGM' });
const withByte = (file: Uint8Array, at: number, value: number) => {
  const copy = file.slice();
  copy[at] = value;
  return copy;
};

describe('checkVariableFile', () => {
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
    expect(checkVariableFile(file)).toEqual({ ok: true, name });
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
    expect(checkVariableFile(file)).toEqual({ ok: false, reason });
  });
});
