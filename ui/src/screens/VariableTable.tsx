import { useEffect, useRef } from 'react';
import type { CalculatorVariable } from '../api';
import { ArrowDownIcon, ArrowUpIcon } from '../components/icons';
import {
  formatBytes,
  locationOf,
  nextSort,
  typeLabel,
  variableKey,
  type SortKey,
  type SortOrder,
} from '../lib/calculatorContents';

const COLUMNS: ReadonlyArray<{ key: SortKey; label: string; numeric?: boolean }> = [
  { key: 'name', label: 'Name' },
  { key: 'type', label: 'Type' },
  { key: 'size', label: 'Size', numeric: true },
  { key: 'location', label: 'Location' },
];

/**
 * The variables as a table: a choice box per row (a click anywhere on the row does the same), one for
 * every row shown, and headings that sort.
 */
export function VariableTable({
  rows,
  selected,
  onSelect,
  sort,
  onSort,
}: {
  rows: readonly CalculatorVariable[];
  selected: ReadonlySet<string>;
  onSelect: (keys: readonly string[], on: boolean) => void;
  sort: SortOrder;
  onSort: (order: SortOrder) => void;
}) {
  const keys = rows.map(variableKey);
  const chosen = keys.filter((key) => selected.has(key)).length;
  const all = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (all.current) all.current.indeterminate = chosen > 0 && chosen < keys.length;
  }, [chosen, keys.length]);

  return (
    <div className="variable-table-wrap">
      <table className="variable-table">
        <caption className="visually-hidden">Variables on the calculator</caption>
        <thead>
          <tr>
            <th className="col-select" scope="col">
              <input
                ref={all}
                type="checkbox"
                aria-label="Select all shown"
                checked={keys.length > 0 && chosen === keys.length}
                onChange={(event) => onSelect(keys, event.currentTarget.checked)}
              />
            </th>
            {COLUMNS.map(({ key, label, numeric }) => {
              const active = sort.key === key;
              const Arrow = sort.direction === 'ascending' ? ArrowUpIcon : ArrowDownIcon;
              return (
                <th key={key} scope="col" aria-sort={active ? sort.direction : 'none'} className={numeric ? 'numeric' : ''}>
                  <button type="button" className={`sort-button${active ? ' active' : ''}`} onClick={() => onSort(nextSort(sort, key))}>
                    <span>{label}</span>
                    {active && <Arrow size={12} />}
                  </button>
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {rows.map((variable) => {
            const key = variableKey(variable);
            const on = selected.has(key);
            return (
              <tr key={key} className={on ? 'selected' : undefined} onClick={() => onSelect([key], !on)} data-key={key}>
                <td className="col-select">
                  <input
                    type="checkbox"
                    aria-label={`Select ${variable.name}`}
                    checked={on}
                    onClick={(event) => event.stopPropagation()}
                    onChange={(event) => onSelect([key], event.currentTarget.checked)}
                  />
                </td>
                <td className="variable-name">{variable.name}</td>
                <td>{typeLabel(variable)}</td>
                <td className="numeric">{formatBytes(variable.size)}</td>
                <td>
                  <span className={`location-badge location-${variable.archived ? 'archive' : 'ram'}`}>
                    {locationOf(variable)}
                  </span>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
