// The numbers and texts of the scan flow, as pure functions of the records: drive captions and
// capacity, scan progress and time left, the live board's short paths and guessed categories, and
// the completion's status bar and scan notice.
//
//   capacityText(root)               // "412.3 GB used · 87.7 GB free of 500.0 GB — nearly full"
//   shortPath('/data/a/b/c/d', '/data')   // "… › b › c › d"
import { formatBytes, formatCount, formatDuration, plural } from '../../lib/format';
import { allSamplesReserved, isFailedScan } from '../../lib/scan-state';
import type { PlatformWords } from '../../lib/words';
import type {
  Category,
  ProgressBatch,
  ScanCompletion,
  ScanErrorSample,
  ScanRoot,
  TreeSummary,
} from '../../types/records';

export const LEADERBOARD_LIMIT = 12;
export const LEADERBOARD_POLL_MS = 1000;
export const LIVE_FILE_ROWS = 10;
export const PLACEHOLDER_FILL = 6;
export const FAILED_SAMPLES_SHOWN = 4;
const SMOOTHING_KEEP = 0.72;
const NEARLY_FULL_SHARE = 0.9;

/** The disk's name for the whole disk ("Macintosh HD" on macOS), else the folder's last path component. */
export function displayName(path: string, roots: readonly ScanRoot[], words: PlatformWords): string {
  const trimmed = path.trim();
  const listed = roots.find((r) => r.path === trimmed);
  if (listed && listed.kind === 'root') return listed.label;
  if (trimmed === '' || trimmed === '/') return words.wholeDisk;
  const parts = trimmed.split('/').filter((p) => p !== '');
  return parts[parts.length - 1] ?? trimmed;
}

export function isNearlyFull(root: ScanRoot): boolean {
  return root.total_bytes !== null && root.used_bytes !== null && root.total_bytes > 0
    ? root.used_bytes / root.total_bytes >= NEARLY_FULL_SHARE
    : false;
}

export function capacityText(root: ScanRoot): string {
  if (root.total_bytes === null || root.available_bytes === null || root.used_bytes === null) return root.path;
  const text = `${formatBytes(root.used_bytes)} used · ${formatBytes(root.available_bytes)} free of ${formatBytes(root.total_bytes)}`;
  return isNearlyFull(root) ? `${text} — nearly full` : text;
}

/** Width of the capacity bar in percent, 0..100 (0 when the size is unknown). */
export function usedPercent(root: ScanRoot): number {
  if (!root.total_bytes || root.used_bytes === null) return 0;
  return Math.min(100, Math.max(0, (root.used_bytes / root.total_bytes) * 100));
}

export function rootCaption(root: ScanRoot): string {
  const parts: string[] = [];
  if (root.filesystem) parts.push(root.filesystem);
  if (root.is_system) parts.push('system volume');
  else if (root.is_network) parts.push('network');
  else if (root.is_removable) parts.push('removable');
  else if (root.kind === 'root') parts.push('filesystem');
  else parts.push(root.kind);
  return parts.join(' · ');
}

/** The counters the scan screen shows: from the latest progress, else from a failed completion. */
export interface ScanFigures {
  files: number;
  dirs: number;
  bytes: number;
  errors: number;
  symlinksSkipped: number;
  mountsSkipped: number;
  elapsedMs: number;
  rate: number;
}

export function scanFigures(progress: ProgressBatch | null, failed: ScanCompletion | null): ScanFigures {
  // A failed scan's own record, never a batch that came before it (another scan's, or the start-up
  // sequence's).
  const src = failed ?? progress;
  // A failed scan's own failure (the sample without a path) is its title, not a skipped path.
  const rootFailures = failed ? failed.error_samples.filter((s) => s.path === '').length : 0;
  return {
    files: src?.files ?? 0,
    dirs: src?.dirs ?? 0,
    bytes: src?.bytes ?? 0,
    errors: Math.max(0, (src?.errors ?? 0) - rootFailures),
    symlinksSkipped: src?.symlinks_skipped ?? 0,
    mountsSkipped: src?.mounts_skipped ?? 0,
    elapsedMs: src?.elapsed_ms ?? 0,
    rate: progress?.scan_rate_bytes_per_sec ?? 0,
  };
}

/** One step of the rate smoothing: the first rate is taken as it is, later ones blended in. */
export function smoothRate(previous: number, rate: number): number {
  if (!(rate > 0)) return previous;
  return previous === 0 ? rate : SMOOTHING_KEEP * previous + (1 - SMOOTHING_KEEP) * rate;
}

/** Bytes in use on the drive being scanned; null for a folder scan or an unknown size. */
export function usedBytesOf(rootText: string, roots: readonly ScanRoot[]): number | null {
  return roots.find((r) => r.path === rootText)?.used_bytes ?? null;
}

/** Share of the drive's used bytes indexed so far, clamped to 1..99; null without a known size. */
export function progressPercent(bytes: number, used: number | null): number | null {
  if (used === null || !(used > 0)) return null;
  return Math.min(99, Math.max(1, (bytes / used) * 100));
}

/** Milliseconds left at the current speed; null when there is no percentage or no speed. */
export function remainingMs(bytes: number, used: number | null, percent: number | null, speed: number): number | null {
  if (percent === null || used === null || !(speed > 0)) return null;
  return (Math.max(0, used - bytes) / speed) * 1000;
}

/** The status line's summary at the right of the scan screen. */
export function scanCountsLine(f: ScanFigures): string {
  let text = plural(f.dirs, 'folder', 'folders');
  if (f.symlinksSkipped > 0) text += ` · ${plural(f.symlinksSkipped, 'symlink skipped', 'symlinks skipped')}`;
  if (f.mountsSkipped > 0) {
    text += ` · ${plural(f.mountsSkipped, 'mounted volume excluded', 'mounted volumes excluded')}`;
  }
  if (f.errors > 0) {
    text += ` · ${plural(f.errors, 'system-protected path skipped', 'system-protected paths skipped')}`;
  }
  return text;
}

/** A path made short for the live board: the last three segments below the scanned root. */
export function shortPath(path: string, rootText: string): string {
  let rest = rootText && path.startsWith(rootText) ? path.slice(rootText.length) : path;
  rest = rest.replace(/^\/+/, '');
  const segments = rest.split('/').filter((s) => s !== '');
  if (segments.length === 0) return path;
  const tail = segments.slice(-3).join(' › ');
  return segments.length > 3 ? `… › ${tail}` : tail;
}

const GUESSES: [Category, string[]][] = [
  ['video', ['mp4', 'mov', 'm4v', 'mkv', 'avi', 'webm', 'wmv']],
  ['images', ['jpg', 'jpeg', 'png', 'gif', 'webp', 'heic', 'tif', 'tiff', 'raw', 'svg']],
  ['dev', ['rs', 'js', 'jsx', 'ts', 'tsx', 'py', 'go', 'java', 'swift', 'json', 'toml', 'lock']],
  ['documents', ['pdf', 'doc', 'docx', 'txt', 'md', 'rtf', 'csv', 'xls', 'xlsx', 'ppt', 'pptx']],
  ['archives', ['zip', 'tar', 'gz', 'bz2', 'xz', '7z', 'rar', 'dmg', 'iso', 'pkg', 'msi']],
];

/** The category a live entry probably has, by extension; folders count as system. */
export function guessCategory(name: string, kind: string): Category {
  const dot = name.lastIndexOf('.');
  if (dot >= 0) {
    const ext = name.slice(dot + 1).toLowerCase();
    for (const [category, exts] of GUESSES) if (exts.includes(ext)) return category;
  }
  return kind === 'dir' ? 'system' : 'other';
}

/** Width of a leaderboard bar in percent of the first row, at least 3. */
export function boardBarPercent(bytes: number, firstBytes: number): number {
  if (!(firstBytes > 0)) return 3;
  return Math.max(3, (bytes / firstBytes) * 100);
}

/** "discovering more…" rows that fill a short leaderboard to six while the scan runs. */
export function placeholderCount(rows: number, scanning: boolean): number {
  return scanning && rows >= 1 && rows < PLACEHOLDER_FILL ? PLACEHOLDER_FILL - rows : 0;
}

const ROOT_FAILED = 'scan root failed: ';
const NO_SUCH_FILE = '(os error 2)';

export interface FailureTexts {
  title: string;
  reason: string;
  /** Paths below the root that could not be read; the root's own problem is the reason. */
  samples: ScanErrorSample[];
}

/** What the failure screen says about a scan that found nothing. */
export function failureTexts(c: ScanCompletion, rootName: string): FailureTexts {
  const first = c.error_samples[0]?.message ?? '';
  const samples = c.error_samples.filter((s) => s.path !== '');
  if (first.startsWith(ROOT_FAILED)) {
    const reason = first.slice(ROOT_FAILED.length);
    if (reason.endsWith(NO_SUCH_FILE)) {
      return { title: `${rootName} does not exist`, reason: 'Check the path, or pick another folder.', samples: [] };
    }
    return { title: `Couldn't read ${rootName}`, reason, samples };
  }
  return { title: 'Scan stopped unexpectedly', reason: first || 'The scanner returned no usable tree.', samples };
}

export interface StatusBarValues {
  text: string;
  errors: number;
}

export function statusBarValues(
  progress: ProgressBatch | null,
  summary: TreeSummary | null,
  lastScan: ScanCompletion | null,
  /** The tree's apparent size, when the page shows sizes that way. */
  apparentTotal: number | null = null,
): StatusBarValues {
  // The tree on show is an older scan's; its totals must not pass for this one's.
  if (isFailedScan(lastScan)) return { text: 'The last scan found nothing', errors: 0 };
  const files = progress?.files ?? summary?.file_total ?? 0;
  const onDisk = progress?.bytes ?? summary?.root_bytes ?? lastScan?.bytes ?? 0;
  const bytes = apparentTotal === null ? formatBytes(onDisk) : `${formatBytes(apparentTotal)} apparent`;
  const errors = lastScan?.errors ?? progress?.errors ?? 0;
  const elapsed = progress?.elapsed_ms ?? lastScan?.elapsed_ms;
  let text = files > 0 ? `${plural(files, 'file', 'files')} · ${bytes}` : 'No scan yet';
  if (elapsed !== undefined && elapsed !== null) text += ` · ${formatDuration(elapsed)}`;
  return { text, errors };
}

/** The status bar's link to the scan notice of a scan that stopped at the item limit. */
export const LIMITED_LINK = { text: 'stopped at the item limit · view', muted: false };

/** The status bar's link to the scan notice. */
export function skippedLink(errors: number, lastScan: ScanCompletion | null): { text: string; muted: boolean } {
  if (allSamplesReserved(lastScan)) {
    return {
      text: `${plural(errors, 'system-protected path skipped', 'system-protected paths skipped')} (normal) · view`,
      muted: true,
    };
  }
  return { text: `${plural(errors, 'folder skipped', 'folders skipped')} (permissions) · view`, muted: false };
}

export function noticeHeading(c: ScanCompletion, words: PlatformWords): string {
  if (c.limit_reached) return 'Scan stopped at the safety limit';
  if (allSamplesReserved(c)) return words.reservedHeading;
  return 'Some folders could not be read';
}

/** The most entries a scan can hold: node ids are 32 bits and the highest is no node. */
export const ITEM_LIMIT_MAX = 4_294_967_294;

/**
 * The item limit typed on the start screen: null for an empty field (the backend's limit), the
 * number for a whole number from 1 to ITEM_LIMIT_MAX (digit-group separators allowed), else undefined.
 */
export function parseItemLimit(text: string): number | null | undefined {
  const digits = text.trim().replace(/[\s,._']/g, '');
  if (digits === '') return null;
  if (!/^[0-9]+$/.test(digits)) return undefined;
  const limit = Number(digits);
  return limit >= 1 && limit <= ITEM_LIMIT_MAX ? limit : undefined;
}

/** "5 million" for whole millions, else the grouped count. */
export function itemLimitText(limit: number): string {
  return limit >= 1_000_000 && limit % 1_000_000 === 0
    ? `${formatCount(limit / 1_000_000)} million`
    : formatCount(limit);
}

export function noticeText(c: ScanCompletion, words: PlatformWords): string {
  let text = c.limit_reached
    ? `Results cover what Ferrolune scanned before the ${itemLimitText(c.node_limit)} item limit. ` +
      'To scan further, raise the item limit on the start screen and scan again. '
    : '';
  if (c.errors > 0) {
    text += allSamplesReserved(c)
      ? `${plural(c.errors, 'OS-protected path', 'OS-protected paths')}${words.reservedDetail}`
      : `${plural(c.errors, 'path', 'paths')} skipped for permissions or read errors.`;
  }
  return text;
}

export function disclosureLabel(c: ScanCompletion): string {
  const n = c.error_samples.length;
  return c.errors > n
    ? `Show skipped (${formatCount(n)} of ${formatCount(c.errors)})`
    : `Show skipped (${formatCount(n)})`;
}

/** The lines "Copy list" puts on the clipboard: path, tab, message. */
export function copyListText(c: ScanCompletion): string {
  return c.error_samples.map((s) => `${s.path}\t${s.message}`).join('\n');
}
