// Texts of recorded history shared by the Growth view, the inspector and Home.
import { formatBytes } from './format';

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

/** "grew 3.2 GB since 12 Dec": from the first recorded scan to the newest, a scan where the folder
 * was absent counting as empty (as the comparison counts it). */
export function growthSince(points: { started_unix_ms: number; bytes: number | null }[], now?: Date): string | null {
  const first = points[0];
  const last = points[points.length - 1];
  if (points.length < 2 || !first || !last || last.bytes === null) return null;
  const change = last.bytes - (first.bytes ?? 0);
  const since = shortDate(first.started_unix_ms, now);
  if (change === 0) return `unchanged since ${since}`;
  return `${change > 0 ? 'grew' : 'shrank'} ${formatBytes(Math.abs(change))} since ${since}`;
}
