// What the Calculator screen does with a listing before it shows it: sizes in words, the order of the
// table, the filter, the memory bars, and the names of what it saves and deletes.
import type { CalculatorVariable, VariableId } from '../api';

/** The one key of a variable in the page: the back end names a variable by its name's bytes and its type. */
export const variableKey = ({ name_hex, type }: VariableId) => `${type}:${name_hex}`;

/** "1 byte", "512 bytes", "1.5 KB", "2.94 MB" (1 KB = 1024 bytes). */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes.toLocaleString('en-US')} ${bytes === 1 ? 'byte' : 'bytes'}`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

export type Location = 'RAM' | 'Archive';
export const locationOf = (variable: CalculatorVariable): Location => (variable.archived ? 'Archive' : 'RAM');

/** The type's usual word, or its number when the back end has no word for it. */
export function typeLabel(variable: CalculatorVariable): string {
  if (variable.type_name !== '') return variable.type_name;
  return `Type 0x${variable.type.toString(16).toUpperCase().padStart(2, '0')}`;
}

export type SortKey = 'name' | 'type' | 'size' | 'location';
export type SortDirection = 'ascending' | 'descending';
export interface SortOrder {
  key: SortKey;
  direction: SortDirection;
}

export const DEFAULT_SORT: SortOrder = { key: 'name', direction: 'ascending' };

// Names compare as people read them: Str2 before Str10, case aside.
const names = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

const COMPARE: Record<SortKey, (a: CalculatorVariable, b: CalculatorVariable) => number> = {
  name: (a, b) => names.compare(a.name, b.name),
  type: (a, b) => names.compare(typeLabel(a), typeLabel(b)),
  size: (a, b) => a.size - b.size,
  location: (a, b) => Number(a.archived) - Number(b.archived),
};

/** A sorted copy; rows that tie keep a fixed order (by name, then type), whichever way the table runs. */
export function sortVariables(variables: readonly CalculatorVariable[], order: SortOrder): CalculatorVariable[] {
  const sign = order.direction === 'ascending' ? 1 : -1;
  const primary = COMPARE[order.key];
  return [...variables].sort(
    (a, b) =>
      sign * primary(a, b) || COMPARE.name(a, b) || a.type - b.type || (a.name_hex < b.name_hex ? -1 : 1),
  );
}

/** The order after a click on `key`'s heading: the same key turns around, another starts ascending. */
export function nextSort(current: SortOrder, key: SortKey): SortOrder {
  if (current.key !== key) return { key, direction: 'ascending' };
  return { key, direction: current.direction === 'ascending' ? 'descending' : 'ascending' };
}

// Compatibility folding lets a typed "L1" find "L₁" and "Y1" find "Y₁".
const fold = (text: string) => text.normalize('NFKC').toLocaleLowerCase('en-US');

/** The variables whose name or type contains `query` (case and subscripts aside); all for a blank query. */
export function filterVariables(variables: readonly CalculatorVariable[], query: string): CalculatorVariable[] {
  const wanted = fold(query.trim());
  if (wanted === '') return [...variables];
  return variables.filter((v) => fold(v.name).includes(wanted) || fold(typeLabel(v)).includes(wanted));
}

export interface MemoryUse {
  free: number;
  /** What the listed variables in this memory take, and how many they are. */
  used: number;
  count: number;
  /** used / (used + free), 0 to 1: the variables' own share, without the calculator's bookkeeping. */
  fraction: number;
}

export function memoryUse(variables: readonly CalculatorVariable[], location: Location, free: number): MemoryUse {
  const here = variables.filter((v) => locationOf(v) === location);
  const used = here.reduce((sum, v) => sum + v.size, 0);
  const total = used + free;
  return { free, used, count: here.length, fraction: total > 0 ? used / total : 0 };
}

/** "1 file", "2 files". */
export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

/** "A", "A and B", "A, B and C". */
export function listNames(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

/** The question the Delete confirmation asks, naming every variable. */
export function deleteQuestion(variableNames: readonly string[]): string {
  return `Delete ${listNames(variableNames)} from the calculator? This cannot be undone.`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "TI-84 screenshot 2026-03-02 09.00.01.png", in local time (dots: a colon is not allowed in every file system). */
export function screenshotFileName(taken: Date): string {
  const day = `${taken.getFullYear()}-${two(taken.getMonth() + 1)}-${two(taken.getDate())}`;
  const time = `${two(taken.getHours())}.${two(taken.getMinutes())}.${two(taken.getSeconds())}`;
  return `TI-84 screenshot ${day} ${time}.png`;
}
