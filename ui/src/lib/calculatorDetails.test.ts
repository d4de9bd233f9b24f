import { describe, expect, it } from 'vitest';
import type { CalculatorDetails } from '../api';
import { CALCULATOR, DETAILS } from '../test-support/backend';
import { calculatorIdentity, calculatorNotes, detailRows, EXAM_MODE_NOTE, LOW_BATTERY_NOTE } from './calculatorDetails';

const NOTHING_SAID: CalculatorDetails = {
  model: 'TI-84 Plus CE',
  product_name: null,
  calculator_id: null,
  os_version: null,
  boot_version: null,
  hardware_version: null,
  free_ram: null,
  free_archive: null,
  battery_ok: null,
  exam_mode: null,
  python: null,
};

const rows = (details: Partial<CalculatorDetails>) =>
  detailRows({ ...NOTHING_SAID, ...details }).map(({ label, value, warning }) => `${label}: ${value}${warning ? ' (!)' : ''}`);

describe('detailRows', () => {
  it('lists everything the calculator said, in order', () => {
    expect(rows(DETAILS)).toEqual([
      'Product: TI-84 Plus CE Python',
      'OS version: 5.8.2.0010',
      'Calculator ID: 0A1B2C3D4E5F6071',
      'Boot version: 5.3.6.0014',
      'Hardware version: 7',
      'Python: Yes',
      'Exam mode: Off',
      'Battery: Good',
    ]);
  });

  it.each([
    ['nothing said', {}, []],
    // false and 0 are answers, not silence.
    ['only falsy answers', { python: false, exam_mode: false, hardware_version: 0 }, ['Hardware version: 0', 'Python: No', 'Exam mode: Off']],
    ['the warnings', { exam_mode: true, battery_ok: false }, ['Exam mode: On (!)', 'Battery: Low: replace soon (!)']],
    ['empty texts', { product_name: '', os_version: '', boot_version: '5.3' }, ['Boot version: 5.3']],
    ['members left out altogether', { product_name: undefined, python: undefined, os_version: '5.8.2.0010' } as never, ['OS version: 5.8.2.0010']],
  ])('leaves out what was not said: %s', (_label, details, expected) => {
    expect(rows(details)).toEqual(expected);
  });
});

describe('the card texts', () => {
  it.each([
    ['no details', null, []],
    ['nothing said', NOTHING_SAID, []],
    ['all well', DETAILS, []],
    ['exam mode', { ...DETAILS, exam_mode: true }, [EXAM_MODE_NOTE]],
    ['low batteries', { ...DETAILS, battery_ok: false }, [LOW_BATTERY_NOTE]],
    ['both', { ...DETAILS, exam_mode: true, battery_ok: false }, [EXAM_MODE_NOTE, LOW_BATTERY_NOTE]],
  ])('warns of exam mode and low batteries only when said: %s', (_label, details, notes) => {
    expect(calculatorNotes(details)).toEqual(notes);
  });

  it('names the calculator by its own word first, else by what detection said', () => {
    const detected = { ...CALCULATOR, os_version: '5.x' };
    expect(calculatorIdentity(detected, DETAILS)).toEqual({
      name: 'TI-84 Plus CE Python',
      calculatorId: '0A1B2C3D4E5F6071',
      osVersion: '5.8.2.0010',
    });
    expect(calculatorIdentity(detected, null)).toEqual({ name: 'TI-84 Plus CE', calculatorId: '0A1B2C3D4E5F6071', osVersion: '5.x' });
    expect(calculatorIdentity({ ...detected, calculator_id: 'FFEE' }, { ...NOTHING_SAID, os_version: '5.8.2.0010' })).toEqual({
      name: 'TI-84 Plus CE',
      calculatorId: 'FFEE',
      osVersion: '5.8.2.0010',
    });
    expect(calculatorIdentity({ connected: true, model: '' }, null)).toEqual({
      name: 'TI-84 Plus CE',
      calculatorId: undefined,
      osVersion: undefined,
    });
  });
});
