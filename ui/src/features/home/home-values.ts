// The Home overview's figures and texts, worked out from the shell's state: the headline variant,
// the drive strip, and which cleanup checks found something.
//
//   const fig = homeFigures(state);
//   headline(fig).kicker            // "SCAN COMPLETE — HERE'S THE HEADLINE"
import { CLEANUP_GROUP_ORDER, formatBytes, plural } from '../../lib/format';
import { reclaimable, reclaimableSplit, type Reclaimable } from '../../lib/safety';
import type {
  CleanupGroup,
  CleanupGroupKind,
  CleanupReport,
  ScanCompletion,
  ScanRoot,
  TreeSummary,
} from '../../types/records';
import { treeDrive } from '../../lib/tree-root';
import type { PlatformWords } from '../../lib/words';

/** Below this reclaimable amount (decimal 1 GB) a complete scan of the internal drive counts as tidy. */
export const TIDY_BELOW_BYTES = 1_000_000_000;
/** The green "free today" segment shows when the reclaimable amount is above this share of the drive. */
const GREEN_SEGMENT_MIN_PERCENT = 0.3;

export interface HomeInputs {
  summary: TreeSummary | null;
  lastScan: ScanCompletion | null;
  scanRoots: readonly ScanRoot[];
  scanRootText: string;
  cleanupReport: CleanupReport | null;
}

export interface HomeFigures {
  total: number;
  drive: ScanRoot | null;
  used: number;
  free: number | null;
  capacity: number | null;
  reclaim: Reclaimable;
  hasReport: boolean;
  external: boolean;
  partial: boolean;
  tidy: boolean;
}

export function homeFigures(s: HomeInputs): HomeFigures {
  const total = s.summary?.root_bytes ?? s.lastScan?.bytes ?? 0;
  const drive = treeDrive(s.summary, s.scanRoots, s.scanRootText);
  const report = s.cleanupReport;
  const reclaim = reclaimable(report);
  const external = drive !== null && !drive.is_system;
  const partial = Boolean(s.lastScan && (s.lastScan.canceled || s.lastScan.limit_reached));
  return {
    total,
    drive,
    used: drive?.used_bytes ?? total,
    free: drive?.available_bytes ?? null,
    capacity: drive?.total_bytes ?? null,
    reclaim,
    hasReport: report !== null,
    external,
    partial,
    tidy: report !== null && !external && !partial && reclaim.total < TIDY_BELOW_BYTES,
  };
}

export type HeadlineBody =
  | { kind: 'checking'; text: string }
  | { kind: 'external'; title: string; text: string }
  | { kind: 'tidy'; title: string; text: string }
  | { kind: 'amount'; bytes: number; caption: string; split: string | null; text: string };

export interface Headline {
  tone: 'plain' | 'green';
  kicker: string;
  body: HeadlineBody;
  /** "map" for the plain "Open the Map" button, "review" for "Review & clean…", null before a report. */
  action: 'map' | 'review' | null;
}

export const HEADLINE_TEXT = {
  checking: "Checking what's safe to clean…",
  externalTitle: "Here's what's on this drive",
  externalText:
    'External drives are view-only in this version — explore the Map and List. Cleanup for external drives is coming in a free update.',
  tidyFolder: 'This folder is already tidy',
  tidyText: 'Nothing worth cleaning right now. Explore where your space went, or rescan anytime.',
  /** The tidy text when the checks found a little: the headline names it, as the cards below do. */
  tidySmallText: (found: string) =>
    `The checks below found ${found}, too little to be worth a cleanup. Explore where your space went, or rescan anytime.`,
  amountCaption: 'is safe to clean up',
  /** The caption when part of the amount carries the "check first" badge, followed by the split. */
  mixedCaption: 'can be cleaned up',
  partialText:
    'This scan stopped early, so these numbers only cover what was scanned so far. Rescan for the full picture.',
} as const;

/** The headline's promise about where items go, in the platform's words. */
export function trashFirstText(words: PlatformWords): string {
  return `Everything goes to ${words.trashPlace} first — you can look at every file before anything moves, and undo after.`;
}

export function headline(f: HomeFigures, words: PlatformWords): Headline {
  const tone = f.tidy ? 'plain' : 'green';
  if (!f.hasReport) {
    return {
      tone,
      kicker: f.partial ? 'SCAN STOPPED EARLY' : 'SCAN COMPLETE',
      body: { kind: 'checking', text: HEADLINE_TEXT.checking },
      action: null,
    };
  }
  const kicker = f.partial
    ? 'SCAN STOPPED EARLY — PARTIAL RESULTS'
    : f.external
      ? 'SCAN COMPLETE — EXTERNAL DRIVE'
      : f.tidy
        ? 'SCAN COMPLETE — LOOKING GOOD'
        : "SCAN COMPLETE — HERE'S THE HEADLINE";
  if (f.external) {
    return {
      tone,
      kicker,
      body: { kind: 'external', title: HEADLINE_TEXT.externalTitle, text: HEADLINE_TEXT.externalText },
      action: 'map',
    };
  }
  if (f.tidy) {
    const title = f.drive ? words.tidyDrive : HEADLINE_TEXT.tidyFolder;
    const text =
      f.reclaim.total > 0 ? HEADLINE_TEXT.tidySmallText(formatBytes(f.reclaim.total)) : HEADLINE_TEXT.tidyText;
    return { tone, kicker, body: { kind: 'tidy', title, text }, action: 'map' };
  }
  const split = reclaimableSplit(f.reclaim);
  return {
    tone,
    kicker,
    body: {
      kind: 'amount',
      bytes: f.reclaim.total,
      caption: split === null ? HEADLINE_TEXT.amountCaption : HEADLINE_TEXT.mixedCaption,
      split,
      text: f.partial ? HEADLINE_TEXT.partialText : trashFirstText(words),
    },
    action: 'review',
  };
}

export interface DriveBar {
  /** Used fill in percent of the capacity, at most 100. */
  usedPercent: number;
  /** Width of the green segment in percent, ending at the used fill's end; null when not shown. */
  greenPercent: number | null;
}

/** The drive strip's bar, or null when no drive with a known capacity was scanned. */
export function driveBar(f: HomeFigures): DriveBar | null {
  if (!f.drive || !f.capacity || f.capacity <= 0) return null;
  const usedPercent = Math.min(100, (f.used / f.capacity) * 100);
  const reclaimPercent = (f.reclaim.total / f.capacity) * 100;
  return {
    usedPercent,
    greenPercent: reclaimPercent > GREEN_SEGMENT_MIN_PERCENT ? Math.min(reclaimPercent, usedPercent) : null,
  };
}

/** Groups of the six known kinds with bytes, largest first. */
export function foundGroups(report: CleanupReport | null): CleanupGroup[] {
  if (!report) return [];
  return report.groups
    .filter((g) => CLEANUP_GROUP_ORDER.includes(g.kind) && g.total_bytes > 0)
    .sort((a, b) => b.total_bytes - a.total_bytes);
}

/** The kinds without bytes, in check order. */
export function cleanKinds(report: CleanupReport | null): CleanupGroupKind[] {
  const found = new Set(foundGroups(report).map((g) => g.kind));
  return CLEANUP_GROUP_ORDER.filter((k) => !found.has(k));
}

/** The caption at the right of "What we checked". */
export function checksCaption(f: HomeFigures, report: CleanupReport | null): string {
  if (f.external) return 'view-only drive';
  if (!report) return 'checking…';
  const found = foundGroups(report).length;
  if (found === 0) return 'all 6 checks clean';
  return `${found} found · ${CLEANUP_GROUP_ORDER.length - found} already clean`;
}

const monthYear = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });

/** The description under a found group's label. */
export function groupDescription(group: CleanupGroup, words: PlatformWords): string {
  const n = group.item_count;
  const count = (one: string, many: string) => plural(n, one, many);
  switch (group.kind) {
    case 'dev_artifacts':
      return 'Build outputs and package caches — your tools recreate these when needed';
    case 'caches':
      return `${count('folder', 'folders')} · temporary files apps rebuild automatically`;
    case 'large_old_files':
      return `${count('file', 'files')} over 1 GB untouched for 6+ months`;
    case 'ios_backups': {
      const secs = group.items[0]?.mtime_unix_secs;
      if (!secs) return 'Old device backups in MobileSync';
      return `Device backup last used ${monthYear.format(new Date(secs * 1000))}`;
    }
    case 'installers':
      return `${count(...words.installer)} sitting in Downloads`;
    case 'trash':
      return 'Already deleted, still holding space';
  }
}

/** A row's bar width in percent of the total: at least 2, at most 100. */
export function rowBarPercent(bytes: number, total: number): number {
  const share = total > 0 ? (bytes / total) * 100 : 0;
  return Math.min(100, Math.max(2, share));
}

export const HOME_ROWS = 5;
export const HOME_ROWS_EXPANDED = 15;
