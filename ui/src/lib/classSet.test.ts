import { describe, expect, it } from 'vitest';
import type { ConnectedCalculator } from '../api';
import { listed } from '../test-support/backend';
import {
  calculatorTitle,
  failedDevices,
  failRound,
  finishRound,
  newRun,
  startRound,
  summaryLine,
  takeProgress,
  usbAccessView,
  type ClassSetRun,
} from './classSet';
import { classifyError } from './errors';

const three = listed(3) as ConnectedCalculator[];
const rowsOf = (run: ClassSetRun) => run.rows.map((row) => [row.device, row.status, row.progress?.message ?? null]);
const MEMORY = "The calculator rejected the variable (DUSB error 0x000C). It is out of memory: delete or archive something on it, then try again.";

describe('summaryLine', () => {
  const rows = (done: number, failed: number) => [
    ...Array.from({ length: done }, () => ({ status: 'done' as const })),
    ...Array.from({ length: failed }, () => ({ status: 'failed' as const })),
  ];
  it.each([
    [0, 0, '0 installed'],
    [1, 0, '1 installed'],
    [3, 0, '3 installed'],
    [0, 1, '0 installed, 1 failed'],
    [1, 1, '1 installed, 1 failed'],
    [28, 2, '28 installed, 2 failed'],
    [0, 30, '0 installed, 30 failed'],
  ])('%d done and %d failed: "%s"', (done, failed, line) => {
    expect(summaryLine(rows(done, failed), 'installed')).toBe(line);
  });
});

describe('a run', () => {
  it('routes each event to its row by device, the ones without a device to the shared step', () => {
    let run = newRun(three);
    expect(rowsOf(run)).toEqual([
      ['1-1', 'waiting', null],
      ['1-2', 'waiting', null],
      ['1-3', 'waiting', null],
    ]);
    run = takeProgress(run, { stage: 'downloading', progress: 0.2, message: 'Downloading QuillBox' });
    expect(run.shared?.message).toBe('Downloading QuillBox');
    run = takeProgress(run, { stage: 'transferring', progress: 0.4, message: 'Sending to 2', device: '1-2' });
    run = takeProgress(run, { stage: 'transferring', progress: 0.1, message: 'Sending to 3', device: '1-3' });
    run = takeProgress(run, { stage: 'transferring', progress: 0.5, message: 'Elsewhere', device: '1-9' });
    expect(rowsOf(run)).toEqual([
      ['1-1', 'waiting', null],
      ['1-2', 'sending', 'Sending to 2'],
      ['1-3', 'sending', 'Sending to 3'],
    ]);
    expect(run.rows[1]!.progress).toEqual({ stage: 'transferring', progress: 0.4, message: 'Sending to 2', device: '1-2' });
    expect(run.shared?.message).toBe('Downloading QuillBox');
  });

  it('takes each result in its row, classified, and retries the failed calculators alone', () => {
    let run = newRun(three);
    run = finishRound(
      run,
      [
        { device: '1-1', ok: true, error: null },
        { device: '1-2', ok: false, error: MEMORY },
        { device: '1-3', ok: true, error: null },
      ],
      null,
    );
    expect(run.running).toBe(false);
    expect(rowsOf(run).map(([device, status]) => [device, status])).toEqual([
      ['1-1', 'done'],
      ['1-2', 'failed'],
      ['1-3', 'done'],
    ]);
    expect(run.rows[1]!.error).toEqual(classifyError(MEMORY, null));
    expect(failedDevices(run)).toEqual(['1-2']);

    // The retry's round: only 1-2 waits again; events about the others change nothing.
    run = startRound(run, failedDevices(run));
    run = takeProgress(run, { stage: 'transferring', progress: 0.9, message: 'Again', device: '1-1' });
    expect(rowsOf(run).map(([, status]) => status)).toEqual(['done', 'waiting', 'done']);
    run = finishRound(run, [{ device: '1-2', ok: true, error: null }], null);
    expect(failedDevices(run)).toEqual([]);
    expect(summaryLine(run.rows, 'installed')).toBe('3 installed');
  });

  it('a calculator the answer leaves out failed, and events after the round change nothing', () => {
    let run = finishRound(newRun(three), [{ device: '1-1', ok: true, error: null }], null);
    expect(failedDevices(run)).toEqual(['1-2', '1-3']);
    expect(run.rows[1]!.error).toBeNull();
    const after = takeProgress(run, { stage: 'transferring', progress: 0.5, message: 'Late', device: '1-2' });
    expect(after).toBe(run);
    run = takeProgress(run, { stage: 'downloading', progress: 0.5, message: 'Late' });
    expect(run.shared).toBeNull();
  });

  it('a round that fails before sending fails its calculators with one reason, keeping the others', () => {
    let run = finishRound(
      newRun(three),
      [
        { device: '1-1', ok: true, error: null },
        { device: '1-2', ok: false, error: MEMORY },
        { device: '1-3', ok: false, error: MEMORY },
      ],
      null,
    );
    run = startRound(run, failedDevices(run));
    const offline = classifyError('Failed to download app: connection reset', null);
    run = failRound(run, offline);
    expect(run.failure).toEqual(offline);
    expect(rowsOf(run).map(([, status]) => status)).toEqual(['done', 'failed', 'failed']);
    expect(run.rows.map((row) => row.error)).toEqual([null, null, null]);
    expect(failedDevices(run)).toEqual(['1-2', '1-3']);
    expect(startRound(run, ['1-2']).failure).toBeNull();
  });
});

describe('naming a calculator', () => {
  it('by its identity, or its model while it has told none', () => {
    expect(calculatorTitle(three[0]!)).toBe('ID 0A1B2C3D01');
    expect(calculatorTitle({ ...three[0]!, calculator_id: null })).toBe('TI-84 Plus CE');
    expect(calculatorTitle({ ...three[0]!, calculator_id: null, model: '' })).toBe('TI-84 Plus CE');
  });

  it.each([
    ['Ready', 'linux', 'green', 'USB access ready'],
    ['NotRequired', 'windows', 'green', 'No Driver Needed'],
    ['WrongDriver', 'linux', 'yellow', 'Waiting for the one-time USB access setup'],
    ['WrongDriver', null, 'yellow', 'Waiting for the one-time driver setup'],
    [{ Error: 'libusb_open failed' }, 'linux', 'red', 'USB access check failed: libusb_open failed'],
  ] as const)('USB access %j on %s: a %s dot, "%s"', (access, platform, dot, text) => {
    expect(usbAccessView(access, platform)).toEqual({ dot, text });
  });
});
