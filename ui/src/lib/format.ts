// The UI's vocabulary and every number, time and colour format, in one place so that each view
// prints a size, a share or a date the same way.
//
//   formatBytes(1_500_000)        // "1.5 MB"   (decimal units)
//   formatTimeLeft(87_000)        // "about 90 s"
//
// Every function accepts any number and never throws: non-finite or negative inputs print as the
// empty value of their format ("0 B", "0 ms", "0%").
import { wordsFor, type PlatformWords } from './words';
import type { Category, CleanupBadge, CleanupGroupKind } from '../types/records';

export const APP_NAME = 'Ferrolune';
export const APP_VERSION_TEXT = `Ferrolune ${__FERROLUNE_VERSION__}`;
export const TAGLINE = 'See what filled the drive. Prove what you fixed.';
export const MONOSPACE = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

/** Colours that code (not only the style sheet) needs. */
export const THEME = {
  background: '#15171c',
  surface: '#1b1e25',
  surfaceAlt: '#222731',
  border: '#23272f',
  text: '#e2e7ee',
  dim: '#aab4c4',
  faint: '#7e8a9c',
  accent: '#3272bd',
  ok: '#7fc99a',
  warn: '#dfb35c',
  error: '#e0605a',
  errorBackground: '#3a2222',
  nearlyFull: '#c98a3a',
  selection: '#9db9ff',
} as const;

/** Decimal units (kB = 1000 bytes, as drives are sold) or binary ones (KiB = 1024, as du -h counts). */
export type ByteUnits = 'decimal' | 'binary';

const UNIT_SYSTEMS: Record<ByteUnits, { step: number; names: readonly string[] }> = {
  decimal: { step: 1000, names: ['KB', 'MB', 'GB', 'TB', 'PB'] },
  binary: { step: 1024, names: ['KiB', 'MiB', 'GiB', 'TiB', 'PiB'] },
};

// The page's one choice of units; the shell sets it (Settings keep it for the session).
let byteUnits: ByteUnits = 'decimal';

export function setByteUnits(units: ByteUnits): void {
  byteUnits = units;
}

export function currentByteUnits(): ByteUnits {
  return byteUnits;
}

/**
 * One decimal in the chosen units (decimal unless `units` or setByteUnits says otherwise):
 * 999 → "999 B", 1000 → "1.0 KB", 999 999 → "1000.0 KB"; in binary units 1024 → "1.0 KiB".
 */
export function formatBytes(n: number, units: ByteUnits = byteUnits): string {
  if (!Number.isFinite(n) || n < 0) return '0 B';
  const { step, names } = UNIT_SYSTEMS[units];
  if (n < step) return `${Math.floor(n)} B`;
  let value = n / step;
  let unit = 0;
  while (value >= step && unit < names.length - 1) {
    value /= step;
    unit += 1;
  }
  return `${value.toFixed(1)} ${names[unit]}`;
}

// The locale's grouping; a locale that groups nothing (the "C" locale of a bare session, as the
// window may get) falls back to English grouping, so long counts stay readable everywhere.
const countFormat = (() => {
  const own = new Intl.NumberFormat(undefined, { useGrouping: true });
  return /^\d+$/.test(own.format(1_000_000)) ? new Intl.NumberFormat('en-US') : own;
})();

/** Whole counts with digit grouping. */
export function formatCount(n: number): string {
  if (!Number.isFinite(n)) return '0';
  return countFormat.format(Math.trunc(n));
}

/** A share in percent: no decimal from 10 % up ("42%"), one below ("7.5%"). */
export function formatShare(percent: number): string {
  if (!Number.isFinite(percent) || percent < 0) return '0.0%';
  if (percent >= 10) return `${Math.round(percent)}%`;
  return `${percent.toFixed(1)}%`;
}

/** Elapsed time: "640 ms", "4.2 s", "75 s", "2 m", "3 m 5 s". */
export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return '0 ms';
  if (ms < 1000) return `${Math.floor(ms)} ms`;
  const s = ms / 1000;
  if (s <= 90) return s < 10 ? `${s.toFixed(1)} s` : `${Math.round(s)} s`;
  const m = Math.floor(s / 60);
  const r = Math.round(s % 60);
  if (r === 60) return `${m + 1} m`;
  if (r === 0) return `${m} m`;
  return `${m} m ${r} s`;
}

/** Remaining time, deliberately coarse: 5-second steps below 90 s, then whole minutes. */
export function formatTimeLeft(ms: number): string {
  const t = Math.max(1, Math.round((Number.isFinite(ms) ? ms : 0) / 1000));
  if (t < 90) return `about ${Math.max(5, Math.ceil(t / 5) * 5)} s`;
  return `about ${Math.round(t / 60)} min`;
}

const dateFormat = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric' });

/** Date of last change: "—" when unknown, "today" on the current calendar day, else a locale date. */
export function formatDate(unixSecs: number | null | undefined, now: Date = new Date()): string {
  if (unixSecs === null || unixSecs === undefined || unixSecs === 0 || !Number.isFinite(unixSecs)) return '—';
  const date = new Date(unixSecs * 1000);
  if (Number.isNaN(date.getTime())) return '—';
  if (
    date.getFullYear() === now.getFullYear() &&
    date.getMonth() === now.getMonth() &&
    date.getDate() === now.getDate()
  ) {
    return 'today';
  }
  return dateFormat.format(date);
}

/**
 * "1 file" / "3 files" / "0 files": the count with the locale's grouping and the matching noun. The
 * one rule for every count the page prints with a noun; the noun agrees with the number printed.
 */
export function plural(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${Math.trunc(n) === 1 ? one : many}`;
}

const NAME_MARKS: Readonly<Record<string, string>> = { '\t': '⇥', '\n': '↵', '\r': '␍', '\u007f': '␡' };
const EDGE_SPACE = '␣';

function markControl(c: string): string {
  const code = c.charCodeAt(0);
  const mark = NAME_MARKS[c];
  if (mark !== undefined) return mark;
  if (code < 0x20) return String.fromCharCode(0x2400 + code); // the control pictures ␀ … ␟
  return `⟨U+${code.toString(16).toUpperCase().padStart(4, '0')}⟩`; // C1 controls have no picture
}

/**
 * A file or folder name as the page shows it, so that names which differ only in characters that
 * print as nothing or as plain space stay told apart: tab ⇥, line feed ↵, carriage return ␍, the
 * other control characters as their pictures (␀, ␛, ␡, or ⟨U+0085⟩ for the C1 range), and each
 * space or no-break space at either end as ␣. An empty name is "(unnamed)". Show the raw name in
 * the element's tooltip beside it.
 */
export function shownName(name: string): string {
  if (name === '') return '(unnamed)';
  // Control characters are exactly what this looks for.
  // eslint-disable-next-line no-control-regex
  const marked = name.replace(/[\u0000-\u001f\u007f-\u009f]/g, markControl);
  const lead = /^[ \u00a0]*/.exec(marked)?.[0].length ?? 0;
  if (lead === marked.length) return EDGE_SPACE.repeat(lead);
  const trail = /[ \u00a0]*$/.exec(marked)?.[0].length ?? 0;
  return EDGE_SPACE.repeat(lead) + marked.slice(lead, marked.length - trail) + EDGE_SPACE.repeat(trail);
}

/**
 * Moves a "#rrggbb" colour towards white (amount > 0) or black (amount < 0) by |amount|, at most
 * all the way. Anything that is not six hex digits comes back unchanged.
 */
export function shade(colour: string, amount: number): string {
  const match = /^#([0-9a-fA-F]{6})$/.exec(colour);
  if (!match?.[1]) return colour;
  const a = Number.isFinite(amount) ? amount : 0;
  const f = Math.min(1, Math.abs(a));
  const hex = match[1];
  let out = '#';
  for (let i = 0; i < 6; i += 2) {
    const c = parseInt(hex.slice(i, i + 2), 16);
    const v = Math.round(a >= 0 ? c + (255 - c) * f : c * (1 - f));
    out += v.toString(16).padStart(2, '0');
  }
  return out;
}

const RESERVED_ROOTS = [
  '/dev',
  '/private',
  '/cores',
  '/system',
  '/library',
  '/usr',
  '/bin',
  '/sbin',
  '/etc',
  '/.fseventsd',
  '/.spotlight-v100',
  '/.documentrevisions-v100',
];

/** Paths the operating system keeps to itself, whose read errors are normal for any disk tool. */
export function isOsReservedPath(path: string): boolean {
  const p = path.toLowerCase();
  if (p.includes('/library/application support/com.apple.tcc') || p.includes('/.trash/') || p.endsWith('/.trash')) {
    return true;
  }
  return RESERVED_ROOTS.some((root) => p === root || p.startsWith(`${root}/`));
}

export const CATEGORY_ORDER: readonly Category[] = [
  'video',
  'images',
  'dev',
  'documents',
  'archives',
  'system',
  'other',
];

export const CATEGORIES: Record<Category, { label: string; colour: string }> = {
  video: { label: 'Media', colour: '#8b7cf0' },
  images: { label: 'Images', colour: '#e0a63e' },
  dev: { label: 'Dev', colour: '#3fa7ad' },
  documents: { label: 'Documents', colour: '#5599e2' },
  archives: { label: 'Archives', colour: '#cd7854' },
  system: { label: 'System', colour: '#64789e' },
  other: { label: 'Other', colour: '#454c59' },
};

/** Colour of a category key; unknown keys get the "other" colour. */
export function categoryColour(category: string): string {
  return (CATEGORIES as Record<string, { colour: string } | undefined>)[category]?.colour ?? CATEGORIES.other.colour;
}

export type SafetyClass = 'cleanable' | 'check_first' | 'system' | 'neutral';

export const SAFETY: Record<SafetyClass, { colour: string; badgeText?: string; short: string; legend: string }> = {
  cleanable: { colour: '#63d68a', short: 'safe to clean — in Review', legend: 'safe to clean' },
  check_first: { colour: '#d98a3b', short: 'check before removing', legend: 'check first' },
  system: { colour: '#64789e', short: 'system files', legend: 'system' },
  neutral: { colour: '#4a5260', badgeText: '#9aa5b5', short: 'your content', legend: 'your content' },
};

const SAFETY_BADGES: Record<Exclude<SafetyClass, 'system'>, string> = {
  cleanable: 'SAFE TO CLEAN',
  check_first: 'CHECK FIRST',
  neutral: 'YOUR CONTENT',
};

/** A safety class's badge; the system's own files are named in the platform's words. */
export function safetyBadge(cls: SafetyClass, words: PlatformWords): string {
  return cls === 'system' ? words.systemBadge : SAFETY_BADGES[cls];
}

/** The six cleanup checks in their fixed order. */
export const CLEANUP_GROUP_ORDER: readonly CleanupGroupKind[] = [
  'dev_artifacts',
  'caches',
  'large_old_files',
  'ios_backups',
  'installers',
  'trash',
];

export const CLEANUP_GROUPS: Record<CleanupGroupKind, { label: string; empty: string }> = {
  dev_artifacts: { label: 'Old project files', empty: 'No build outputs or package caches found' },
  caches: { label: 'App caches', empty: 'No oversized app caches found' },
  large_old_files: { label: 'Large forgotten files', empty: 'Nothing over 1 GB untouched for 6+ months' },
  // The platform's words replace these two in groupTexts.
  ios_backups: { label: 'Old device backups', empty: 'No old device backups found' },
  installers: { label: 'Leftover installers', empty: 'No installers sitting in Downloads' },
  trash: { label: 'Trash', empty: 'Already empty' },
};

/** A group's label and its "nothing found" text in the platform's words. */
export function groupTexts(kind: CleanupGroupKind, words: PlatformWords): { label: string; empty: string } {
  if (kind === 'ios_backups') return { ...CLEANUP_GROUPS[kind], label: words.phoneBackups };
  if (kind === 'installers') return { ...CLEANUP_GROUPS[kind], empty: words.noInstallers };
  return CLEANUP_GROUPS[kind];
}

export const CLEANUP_BADGES: Record<CleanupBadge, { label: string; colour: string }> = {
  safe: { label: 'Safe', colour: '#63d68a' },
  redownloadable: { label: 'Re-downloadable', colour: '#d9a13b' },
  check_first: { label: 'Check first', colour: '#d98a3b' },
  trash: { label: 'Empty it', colour: '#b08c3e' },
};

/** The Trash's name on the given platform. */
export function trashName(platform: string | null | undefined): string {
  return wordsFor(platform).trash;
}
