// A class set: every connected calculator at once. How the calculators are named and their USB access
// told, and the run that sends one thing to several of them (a round at a time: the first to all
// asked, each retry to the ones that failed), with a row per calculator fed by its own progress events.
import { listCalculators, type ConnectedCalculator, type DeviceResult, type TransferProgress, type UsbAccess } from '../api';
import type { DotColour } from '../components/common';
import { driverTexts } from './driverTexts';
import { classifyError, type FriendlyError } from './errors';

/** A calculator the other commands can open: it gave its identity to the list. */
export const openable = (calculator: ConnectedCalculator) => calculator.calculator_id !== null;

/**
 * Every connected calculator, or null when the list could not be had: it only adds to what
 * `detect_calculator` says, so without it a screen shows the one calculator as it always has.
 */
export async function askCalculatorList(): Promise<ConnectedCalculator[] | null> {
  try {
    return await listCalculators();
  } catch (failure) {
    console.warn('Calculator list unavailable:', failure);
    return null;
  }
}

/**
 * The calculator a screen acts on when several are connected: the one the user chose while it stays
 * connected, else the first that can be opened, else the first.
 */
export function pickCalculator(calculators: readonly ConnectedCalculator[], chosen: string | null | undefined) {
  return calculators.find((c) => c.device === chosen) ?? calculators.find(openable) ?? calculators[0];
}

/** The calculator's name in a row or a card: its identity, or its model while it has told none. */
export function calculatorTitle(calculator: ConnectedCalculator): string {
  return calculator.calculator_id ? `ID ${calculator.calculator_id}` : calculator.model || 'TI-84 Plus CE';
}

/** Where it is plugged in: "USB port 1-4.2". */
export const portText = (device: string) => `USB port ${device}`;

/** A calculator's USB access as a dot and a line, worded for the back end's platform. */
export function usbAccessView(access: UsbAccess, platform: string | null): { dot: DotColour; text: string } {
  const texts = driverTexts(platform);
  if (access === 'Ready') return { dot: 'green', text: texts.rowReady };
  if (access === 'NotRequired') return { dot: 'green', text: texts.notRequiredTitle };
  if (access === 'WrongDriver') return { dot: 'yellow', text: texts.calculatorWaiting };
  const detail = typeof access === 'object' && access !== null ? access.Error : String(access);
  return { dot: 'red', text: `${texts.checkFailedTitle}: ${detail}` };
}

/** Whether two answers of `list_calculators` list the same calculators in the same state. */
export function sameCalculators(a: readonly ConnectedCalculator[] | null, b: readonly ConnectedCalculator[] | null) {
  return JSON.stringify(a) === JSON.stringify(b);
}

export type RowStatus = 'waiting' | 'sending' | 'done' | 'failed';

/** One calculator of a run. */
export interface CalculatorRow {
  device: string;
  /** What the list said of it when the run began. */
  calculator: ConnectedCalculator;
  status: RowStatus;
  /** The latest event about it in the current round; null before the first. */
  progress: TransferProgress | null;
  /** Its own failure; null when it did not fail, or when the whole round did (`ClassSetRun.failure`). */
  error: FriendlyError | null;
}

export interface ClassSetRun {
  rows: CalculatorRow[];
  /** A round is under way. */
  running: boolean;
  /** The round's latest shared step (connecting, downloading, verifying), which names no calculator. */
  shared: TransferProgress | null;
  /** Why the latest round failed before sending to any calculator; its rows failed with it. */
  failure: FriendlyError | null;
}

const inRound = (row: CalculatorRow) => row.status === 'waiting' || row.status === 'sending';

/** A run over `calculators`, its first round asking all of them. */
export function newRun(calculators: readonly ConnectedCalculator[]): ClassSetRun {
  return {
    rows: calculators.map((calculator) => ({
      device: calculator.device,
      calculator,
      status: 'waiting',
      progress: null,
      error: null,
    })),
    running: true,
    shared: null,
    failure: null,
  };
}

/** A new round for `devices`: their rows wait afresh; the others keep how they went. */
export function startRound(run: ClassSetRun, devices: readonly string[]): ClassSetRun {
  const asked = new Set(devices);
  return {
    rows: run.rows.map((row) =>
      asked.has(row.device) ? { ...row, status: 'waiting', progress: null, error: null } : row,
    ),
    running: true,
    shared: null,
    failure: null,
  };
}

/**
 * A `transfer-progress` event: one that names a calculator goes to its row, one that names none is
 * the shared step. Events about a calculator outside the round, or outside any round, change nothing.
 */
export function takeProgress(run: ClassSetRun, event: TransferProgress): ClassSetRun {
  if (!run.running) return run;
  const progress: TransferProgress = {
    stage: String(event?.stage ?? ''),
    progress: Number(event?.progress),
    message: String(event?.message ?? ''),
  };
  const device = event?.device;
  if (device === undefined || device === null) return { ...run, shared: progress };
  const index = run.rows.findIndex((row) => row.device === device);
  const row = run.rows[index];
  if (!row || !inRound(row)) return run;
  const rows = run.rows.slice();
  rows[index] = { ...row, status: 'sending', progress: { ...progress, device } };
  return { ...run, rows };
}

/**
 * The round's answer: each calculator's own outcome. A calculator of the round that the answer
 * leaves out did not get it either.
 */
export function finishRound(run: ClassSetRun, results: readonly DeviceResult[], platform: string | null): ClassSetRun {
  const byDevice = new Map(results.map((result) => [result.device, result]));
  return {
    rows: run.rows.map((row) => {
      if (!inRound(row)) return row;
      const result = byDevice.get(row.device);
      if (result?.ok) return { ...row, status: 'done', error: null };
      const error = result?.error ? classifyError(result.error, platform) : null;
      return { ...row, status: 'failed', error };
    }),
    running: false,
    shared: null,
    failure: null,
  };
}

/** The round failed as a whole (before sending): every calculator of it failed, for that one reason. */
export function failRound(run: ClassSetRun, failure: FriendlyError): ClassSetRun {
  return {
    rows: run.rows.map((row) => (inRound(row) ? { ...row, status: 'failed', error: null } : row)),
    running: false,
    shared: null,
    failure,
  };
}

/** The calculators a retry goes to: the ones that failed, in the run's order. */
export const failedDevices = (run: ClassSetRun) => run.rows.filter((row) => row.status === 'failed').map((row) => row.device);

/** "28 installed, 2 failed", or "3 installed" when none failed; `verb` says what the others did. */
export function summaryLine(rows: readonly Pick<CalculatorRow, 'status'>[], verb: string): string {
  const done = rows.filter((row) => row.status === 'done').length;
  const failed = rows.filter((row) => row.status === 'failed').length;
  return failed === 0 ? `${done} ${verb}` : `${done} ${verb}, ${failed} failed`;
}
