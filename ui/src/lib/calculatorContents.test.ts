import { describe, expect, it } from 'vitest';
import type { CalculatorVariable } from '../api';
import {
  deleteQuestion,
  filterVariables,
  formatBytes,
  memoryUse,
  nextSort,
  screenshotFileName,
  sortVariables,
  typeLabel,
  type SortOrder,
} from './calculatorContents';

const variable = (name: string, type_name: string, size: number, archived = false, type = 5): CalculatorVariable => ({
  name,
  name_hex: [...new TextEncoder().encode(name)].map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join(''),
  type,
  type_name,
  size,
  archived,
});

const LIST = [
  variable('Str10', 'String', 40, false, 4),
  variable('str2', 'String', 12, false, 4),
  variable('L₁', 'List', 200, false, 1),
  variable('QUILL', 'AppVar', 3000, true, 0x15),
  variable('Y₁', 'Equation', 12, false, 3),
  variable('[A]', 'Matrix', 200, true, 2),
];

const names = (list: readonly CalculatorVariable[]) => list.map((v) => v.name);

describe('formatBytes', () => {
  it.each([
    [0, '0 bytes'],
    [1, '1 byte'],
    [1023, '1,023 bytes'],
    [1024, '1.0 KB'],
    [153000, '149.4 KB'],
    [1048576, '1.00 MB'],
    [3145728, '3.00 MB'],
  ])('%d → %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('sortVariables', () => {
  it.each<[SortOrder, string[]]>([
    // names as people read them: str2 before Str10, case aside; tokens and brackets by their characters
    [{ key: 'name', direction: 'ascending' }, ['[A]', 'L₁', 'QUILL', 'str2', 'Str10', 'Y₁']],
    [{ key: 'name', direction: 'descending' }, ['Y₁', 'Str10', 'str2', 'QUILL', 'L₁', '[A]']],
    // ties keep the name order whichever way the column runs
    [{ key: 'size', direction: 'ascending' }, ['str2', 'Y₁', 'Str10', '[A]', 'L₁', 'QUILL']],
    [{ key: 'size', direction: 'descending' }, ['QUILL', '[A]', 'L₁', 'Str10', 'str2', 'Y₁']],
    [{ key: 'type', direction: 'ascending' }, ['QUILL', 'Y₁', 'L₁', '[A]', 'str2', 'Str10']],
    [{ key: 'location', direction: 'ascending' }, ['L₁', 'str2', 'Str10', 'Y₁', '[A]', 'QUILL']],
    [{ key: 'location', direction: 'descending' }, ['[A]', 'QUILL', 'L₁', 'str2', 'Str10', 'Y₁']],
  ])('%j', (order, expected) => {
    const input = [...LIST];
    expect(names(sortVariables(input, order))).toEqual(expected);
    expect(input).toEqual(LIST);
  });

  it('turns a column around on a second click and starts another ascending', () => {
    const byName: SortOrder = { key: 'name', direction: 'ascending' };
    expect(nextSort(byName, 'name')).toEqual({ key: 'name', direction: 'descending' });
    expect(nextSort(nextSort(byName, 'name'), 'name')).toEqual(byName);
    expect(nextSort({ key: 'name', direction: 'descending' }, 'size')).toEqual({ key: 'size', direction: 'ascending' });
  });
});

describe('filterVariables', () => {
  it.each([
    ['', ['Str10', 'str2', 'L₁', 'QUILL', 'Y₁', '[A]']],
    ['  ', ['Str10', 'str2', 'L₁', 'QUILL', 'Y₁', '[A]']],
    ['STR', ['Str10', 'str2']],
    // a typed digit finds the calculator's subscript
    ['l1', ['L₁']],
    ['₁', ['Str10', 'L₁', 'Y₁']],
    ['matrix', ['[A]']],
    ['[a', ['[A]']],
    ['appv', ['QUILL']],
    ['nothing', []],
  ])('%j', (query, expected) => expect(names(filterVariables(LIST, query))).toEqual(expected));
});

describe('memoryUse', () => {
  it('counts the variables of one memory against its free bytes', () => {
    expect(memoryUse(LIST, 'RAM', 153000 - 264)).toEqual({ free: 152736, used: 264, count: 4, fraction: 264 / 153000 });
    expect(memoryUse(LIST, 'Archive', 0)).toEqual({ free: 0, used: 3200, count: 2, fraction: 1 });
    expect(memoryUse([], 'RAM', 0)).toEqual({ free: 0, used: 0, count: 0, fraction: 0 });
  });
});

describe('texts', () => {
  it('names the type by its word, or by its number when there is none', () => {
    expect(typeLabel(variable('X', 'Real', 9, false, 0))).toBe('Real');
    expect(typeLabel(variable('X', '', 9, false, 0x1c))).toBe('Type 0x1C');
  });

  it.each([
    [['Str1'], 'Delete Str1 from the calculator? This cannot be undone.'],
    [['Str1', 'L₁'], 'Delete Str1 and L₁ from the calculator? This cannot be undone.'],
    [['Str1', 'L₁', '[A]'], 'Delete Str1, L₁ and [A] from the calculator? This cannot be undone.'],
  ])('asks to delete %j by name', (list, question) => expect(deleteQuestion(list)).toBe(question));

  it('names a screenshot by the local moment it was taken', () => {
    expect(screenshotFileName(new Date(2026, 2, 2, 9, 5, 7))).toBe('TI-84 screenshot 2026-03-02 09.05.07.png');
    expect(screenshotFileName(new Date(2025, 11, 31, 23, 59, 59))).toBe('TI-84 screenshot 2025-12-31 23.59.59.png');
  });
});
