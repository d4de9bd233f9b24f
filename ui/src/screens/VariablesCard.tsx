import { useEffect, useMemo, useRef, useState } from 'react';
import { deleteVariable, receiveVariable, saveFiles, type FileToSave, type VariableListing } from '../api';
import { Card } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import type { CalculatorActions } from '../hooks/useCalculatorActions';
import {
  DEFAULT_SORT,
  deleteQuestion,
  filterVariables,
  listNames,
  plural,
  sortVariables,
  variableKey,
  type SortOrder,
} from '../lib/calculatorContents';
import { ActivityLine } from './ActivityLine';
import { VariableTable } from './VariableTable';

/**
 * The calculator's variables: the table with its filter and choice, and what can be done with the
 * chosen ones (saved to this computer, or deleted after a confirmation). Shown while there is a
 * `listing`; the order, the filter and the choice stay for when it comes back. `onDeleted` reads the
 * calculator again after a deletion, whether every variable went or not. `withoutSignIn`: the Transfer
 * screen is not there to point to. `device` names the calculator among several (the first when left out).
 */
export function VariablesCard({
  listing,
  loading,
  actions,
  onDeleted,
  device,
  withoutSignIn = false,
}: {
  listing: VariableListing | null;
  loading: boolean;
  actions: CalculatorActions;
  onDeleted: () => void;
  device?: string | undefined;
  withoutSignIn?: boolean;
}) {
  const [sort, setSort] = useState<SortOrder>(DEFAULT_SORT);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  // A new listing keeps the choice of the variables that are still there.
  useEffect(() => {
    if (listing === null) return;
    const present = new Set(listing.variables.map(variableKey));
    setSelected((current) => {
      const kept = [...current].filter((key) => present.has(key));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [listing]);

  useEffect(() => {
    if (confirming) cancelButton.current?.focus();
  }, [confirming]);

  const variables = useMemo(() => sortVariables(listing?.variables ?? [], sort), [listing, sort]);
  const rows = useMemo(() => filterVariables(variables, query), [variables, query]);
  if (listing === null) return null;

  // What the buttons act on: every chosen variable, in the table's order, also those the filter hides.
  const chosen = variables.filter((variable) => selected.has(variableKey(variable)));
  const hiddenChosen = chosen.length - rows.filter((variable) => selected.has(variableKey(variable))).length;
  const ready = !loading && actions.busy === null;
  const { done, error } = actions.report('variables');

  const select = (keys: readonly string[], on: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      for (const key of keys) {
        if (on) next.add(key);
        else next.delete(key);
      }
      return next;
    });

  const saveChosen = () => {
    if (!ready || chosen.length === 0) return;
    const targets = chosen;
    void actions.run('receiving', 'variables', 'Saving variables failed:', async (steps) => {
      const files: FileToSave[] = [];
      for (const [index, variable] of targets.entries()) {
        steps.say(`Receiving ${variable.name} (${index + 1} of ${targets.length})...`);
        files.push(await receiveVariable(variable, device));
        if (!steps.alive()) return null;
      }
      steps.switchTo('saving');
      steps.say(targets.length === 1 ? 'Choose where to save the file...' : 'Choose a folder for the files...');
      const saved = await saveFiles(files);
      return saved === null ? 'Nothing was saved.' : `Saved ${plural(saved.saved, 'file')} to this computer.`;
    });
  };

  const askDelete = () => {
    if (!ready || chosen.length === 0) return;
    actions.tell('variables', null);
    setConfirming(true);
  };
  const cancelDelete = () => {
    setConfirming(false);
    deleteButton.current?.focus();
  };

  const confirmDelete = async () => {
    const targets = chosen;
    setConfirming(false);
    if (!ready || targets.length === 0) return;
    const ran = await actions.run('deleting', 'variables', 'Deleting variables failed:', async (steps) => {
      const deleted: string[] = [];
      for (const [index, variable] of targets.entries()) {
        steps.say(`Deleting ${variable.name} (${index + 1} of ${targets.length})...`);
        await deleteVariable(variable, device);
        if (!steps.alive()) return null;
        deleted.push(variable.name);
        steps.doneSoFar(`Deleted ${listNames(deleted)} before the error.`);
        select([variableKey(variable)], false);
      }
      return `Deleted ${listNames(deleted)}.`;
    });
    if (ran) onDeleted();
  };

  return (
    <Card title="Variables" className="variables-card">
      <div className="variables-toolbar">
        <label className="filter-box">
          <span className="visually-hidden">Filter variables</span>
          <input
            type="search"
            placeholder="Filter by name or type"
            value={query}
            onChange={(event) => setQuery(event.currentTarget.value)}
          />
        </label>
        <span className="selection-count">
          {chosen.length > 0 &&
            `${chosen.length} selected${hiddenChosen > 0 ? ` (${hiddenChosen} hidden by the filter)` : ''}`}
        </span>
        <button type="button" className="btn btn-secondary btn-small" disabled={!ready || chosen.length === 0} onClick={saveChosen}>
          Save to Computer
        </button>
        <button
          ref={deleteButton}
          type="button"
          className="btn btn-danger btn-small"
          disabled={!ready || chosen.length === 0}
          onClick={askDelete}
        >
          Delete
        </button>
      </div>

      {confirming && (
        <div
          className="setup-box setup-box-amber confirm-box"
          role="group"
          aria-label="Confirm deletion"
          onKeyDown={(event) => {
            if (event.key === 'Escape') cancelDelete();
          }}
        >
          <p className="setup-confirm-text">{deleteQuestion(chosen.map((variable) => variable.name))}</p>
          <div className="button-row">
            <button type="button" className="btn btn-danger" onClick={confirmDelete}>
              {chosen.length === 1 ? 'Delete Variable' : `Delete ${chosen.length} Variables`}
            </button>
            <button ref={cancelButton} type="button" className="btn btn-secondary" onClick={cancelDelete}>
              Cancel
            </button>
          </div>
        </div>
      )}

      <div role="status" aria-live="polite" className="action-status">
        {actions.activity !== null ? (
          <ActivityLine text={actions.activity} receiving={actions.busy === 'receiving'} />
        ) : (
          done && <p className="action-outcome">{done}</p>
        )}
      </div>
      {error && <ErrorPanel error={error} />}

      {listing.variables.length === 0 ? (
        <p className="empty-state">
          {withoutSignIn
            ? 'The calculator holds no variables.'
            : 'The calculator holds no variables. Send files from the Transfer screen and they show up here.'}
        </p>
      ) : rows.length === 0 ? (
        <p className="empty-state">{`No variables match "${query.trim()}".`}</p>
      ) : (
        <>
          <VariableTable rows={rows} selected={selected} onSelect={select} sort={sort} onSort={setSort} />
          <p className="table-count">
            {rows.length === variables.length
              ? plural(variables.length, 'variable')
              : `${rows.length} of ${plural(variables.length, 'variable')} shown`}
          </p>
        </>
      )}
    </Card>
  );
}
