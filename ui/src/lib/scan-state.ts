// What state the scan flow is in, derived from the shell's state on every change.
//
//   deriveScanState({ errorMessage: null, scanning: false, lastScan })   // { kind: 'done' }
//   isUsableScan(lastScan)      // the result views exist only for a usable scan
import type { ScanCompletion } from '../types/records';
import { isOsReservedPath } from './format';

export type ScanStateKind = 'idle' | 'scanning' | 'done' | 'limited' | 'canceled' | 'failed' | 'error';

export interface ScanState {
  kind: ScanStateKind;
  /** The global error message, for kind 'error'. */
  message?: string;
}

/** A scan that found nothing at all and reported errors: the root could not be read. */
export function isFailedScan(c: ScanCompletion | null | undefined): boolean {
  if (!c) return false;
  return !c.canceled && !c.limit_reached && c.errors > 0 && c.files === 0 && c.dirs === 0 && c.bytes === 0;
}

/** A scan whose tree is worth showing: not failed, and it counted something. */
export function isUsableScan(c: ScanCompletion | null | undefined): boolean {
  if (!c) return false;
  return !isFailedScan(c) && (c.files > 0 || c.dirs > 0 || c.bytes > 0);
}

/** First match wins: error, scanning, failed, limited, canceled, done, idle. */
export function deriveScanState(input: {
  errorMessage: string | null;
  scanning: boolean;
  lastScan: ScanCompletion | null;
}): ScanState {
  if (input.errorMessage !== null) return { kind: 'error', message: input.errorMessage };
  if (input.scanning) return { kind: 'scanning' };
  const c = input.lastScan;
  if (!c) return { kind: 'idle' };
  if (isFailedScan(c)) return { kind: 'failed' };
  if (c.limit_reached) return { kind: 'limited' };
  if (c.canceled) return { kind: 'canceled' };
  return { kind: 'done' };
}

/** Identifies one completion, so that its scan notice does not reappear for another scan. */
export function noticeKey(c: ScanCompletion): string {
  return `${c.root_path}:${c.files}:${c.errors}:${c.limit_reached}`;
}

/** True when there is at least one error sample and every one lies on an OS-reserved path. */
export function allSamplesReserved(c: ScanCompletion | null | undefined): boolean {
  if (!c || c.error_samples.length === 0) return false;
  return c.error_samples.every((s) => isOsReservedPath(s.path));
}
