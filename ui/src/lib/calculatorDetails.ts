// What the calculator says about itself (`get_calculator_info`), as the Dashboard's card and the
// Calculator screen's info panel show it. A member the calculator left unsaid (null) is not shown.
import { getCalculatorInfo, type CalculatorDetails, type CalculatorInfo } from '../api';

/**
 * The calculator's own account of itself, or null when it could not be had: the details only add to
 * what `detect_calculator` said, so a failure here never stops a screen from showing the rest.
 */
export async function askCalculatorDetails(device?: string): Promise<CalculatorDetails | null> {
  try {
    return await getCalculatorInfo(device);
  } catch (failure) {
    console.warn('Calculator details unavailable:', failure);
    return null;
  }
}

export const EXAM_MODE_NOTE = 'Exam mode is on: apps and programs cannot run until it is turned off';
export const LOW_BATTERY_NOTE = 'Replace the batteries soon';

/** What the user should know before relying on the calculator: exam mode, low batteries. */
export function calculatorNotes(details: CalculatorDetails | null): string[] {
  const notes: string[] = [];
  if (details?.exam_mode === true) notes.push(EXAM_MODE_NOTE);
  if (details?.battery_ok === false) notes.push(LOW_BATTERY_NOTE);
  return notes;
}

const text = (value: string | null | undefined) => (value ? value : undefined);

/** The name and OS version to show: the calculator's own where it gave them, else what detection said. */
export function calculatorIdentity(info: CalculatorInfo, details: CalculatorDetails | null) {
  return {
    name: text(details?.product_name) ?? text(info.model) ?? 'TI-84 Plus CE',
    calculatorId: text(details?.calculator_id) ?? text(info.calculator_id),
    osVersion: text(details?.os_version) ?? text(info.os_version),
  };
}

export interface DetailRow {
  label: string;
  value: string;
  /** Exam mode that is on, batteries that are low. */
  warning: boolean;
}

/** The info panel's rows, in order; the members left unsaid (null, or left out) are left out. */
export function detailRows(details: CalculatorDetails): DetailRow[] {
  const { product_name, os_version, calculator_id, boot_version, hardware_version, python, exam_mode, battery_ok } =
    details;
  const rows: Array<[string, string | null | undefined, boolean?]> = [
    ['Product', product_name],
    ['OS version', os_version],
    ['Calculator ID', calculator_id],
    ['Boot version', boot_version],
    ['Hardware version', hardware_version == null ? null : String(hardware_version)],
    ['Python', python == null ? null : python ? 'Yes' : 'No'],
    ['Exam mode', exam_mode == null ? null : exam_mode ? 'On' : 'Off', exam_mode === true],
    ['Battery', battery_ok == null ? null : battery_ok ? 'Good' : 'Low: replace soon', battery_ok === false],
  ];
  return rows.flatMap(([label, value, warning = false]) => (value ? [{ label, value, warning }] : []));
}
