// Texts of the Growth view and the history setting.
import { formatBytes } from '../../lib/format';

export type GrowthPeriod = 'previous' | '7d' | '30d';

export const GROWTH_PERIODS: { period: GrowthPeriod; label: string }[] = [
  { period: 'previous', label: 'Since the previous scan' },
  { period: '7d', label: '7 days' },
  { period: '30d', label: '30 days' },
];

/** The share of the root's change as a whole percentage, or an empty text. */
export function shareText(share: number | null): string {
  if (share === null) return '';
  return `${Math.round(share * 100)}%`;
}

/** "12.0 GB of room for the history, in /path" for the setting. */
export function historyRoomText(bytes: number, location: string): string {
  return `${formatBytes(bytes)} used, in ${location} and the snapshots beside it`;
}

/** A retention count typed in its field: a whole number from 0 to 1000, else nothing. */
export function retentionCount(text: string): number | null {
  if (!/^\d{1,4}$/.test(text.trim())) return null;
  const n = Number(text.trim());
  return n <= 1000 ? n : null;
}
