// Texts and figures of the Growth view and the inspector's history line.
import { formatBytes } from '../../lib/format';

export type GrowthPeriod = 'previous' | '7d' | '30d';

export const GROWTH_PERIODS: { period: GrowthPeriod; label: string }[] = [
  { period: 'previous', label: 'Since the previous scan' },
  { period: '7d', label: '7 days' },
  { period: '30d', label: '30 days' },
];

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "12 Dec", or "12 Dec 2025" when not this year. */
export function shortDate(unixMs: number, now: Date = new Date()): string {
  const d = new Date(unixMs);
  const day = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === now.getFullYear() ? day : `${day} ${d.getFullYear()}`;
}

/** "+3.2 GB" / "−1.0 MB" / "no change". */
export function signedBytes(change: number): string {
  if (change === 0) return 'no change';
  return `${change > 0 ? '+' : '−'}${formatBytes(Math.abs(change))}`;
}

/** "grew 3.2 GB since 12 Dec", from the oldest recorded size present to the newest. */
export function growthSince(points: { started_unix_ms: number; bytes: number | null }[], now?: Date): string | null {
  const present = points.filter((p) => p.bytes !== null);
  const first = present[0];
  const last = present[present.length - 1];
  if (present.length < 2 || !first || !last) return null;
  const change = (last.bytes ?? 0) - (first.bytes ?? 0);
  const since = shortDate(first.started_unix_ms, now);
  if (change === 0) return `unchanged since ${since}`;
  return `${change > 0 ? 'grew' : 'shrank'} ${formatBytes(Math.abs(change))} since ${since}`;
}

/** The share of the root's change as a whole percentage, or an empty text. */
export function shareText(share: number | null): string {
  if (share === null) return '';
  return `${Math.round(share * 100)}%`;
}

/** "12.0 GB of room for the history, in /path" for the setting. */
export function historyRoomText(bytes: number, location: string): string {
  return `${formatBytes(bytes)} used, in ${location} and the snapshots beside it`;
}
