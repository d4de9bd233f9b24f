import type { DriverState } from '../api';

export type DriverKind = 'Ready' | 'WrongDriver' | 'NoDevice' | 'NotRequired' | 'Error';

/**
 * The driver state as one word. The error form is recognised by its key alone; its text is never
 * shown (the status's `detail` carries it). A word we do not know is treated as a failed check.
 */
export function driverKind(state: DriverState | null | undefined): DriverKind {
  if (state === 'Ready' || state === 'WrongDriver' || state === 'NoDevice' || state === 'NotRequired') return state;
  return 'Error';
}
