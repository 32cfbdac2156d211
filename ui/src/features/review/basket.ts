// The deletion basket as the UI sees it: which ticked items actually move (a ticked folder carries
// everything ticked inside it), the texts of a row, the badges, and what a finished commit freed.
//
//   const cov = basketCoverage(items);   // cov.effective, cov.coveredBy, cov.reclaim
//   rowLocation('/Users/ana/Downloads/x.dmg')   // "~/Downloads"
//
// Every function takes any list or text and never throws: an empty basket covers nothing and
// reclaims 0, an empty path is the root.
import type { BasketItem, CleanupGroupKind, CleanupReport, CommitReport } from '../../types/records';
import { CLEANUP_GROUPS, groupTexts } from '../../lib/format';
import type { PlatformWords } from '../../lib/words';

/** What a commit freed, per cleanup group label. */
export interface VictorySummary {
  freed: number;
  moved: number;
  groups: { label: string; bytes: number }[];
}

/** Lower-cased path parts, split on slashes and backslashes; [] for the root (or an empty path). */
export function pathSegments(path: string): string[] {
  return path
    .trim()
    .replace(/[/\\]+$/, '')
    .toLowerCase()
    .split(/[/\\]/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

const collator = new Intl.Collator();

/** Segment-wise order in the locale's text order; a path that is a prefix of another sorts first. */
export function compareSegments(a: readonly string[], b: readonly string[]): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const c = collator.compare(a[i] ?? '', b[i] ?? '');
    if (c !== 0) return c;
  }
  return a.length - b.length;
}

export interface BasketCoverage {
  /** Ticked, allowed items that no other kept item contains, in path order. */
  effective: BasketItem[];
  /** Item id → id of the kept item whose folder contains it (or that has the same path). */
  coveredBy: Map<number, number>;
  /** Sum of the effective items' bytes. */
  reclaim: number;
}

/**
 * What a commit will move. Only ticked items whose guard is "allowed" count; of those, an item at
 * or under the path of another is covered by it (the first in list order wins between equal
 * paths, and the root covers everything).
 */
export function basketCoverage(items: readonly BasketItem[]): BasketCoverage {
  const ticked = items
    .map((item, position) => ({ item, position, segments: pathSegments(item.path) }))
    .filter(({ item }) => item.guard === 'allowed' && item.selected);
  ticked.sort((a, b) => compareSegments(a.segments, b.segments) || a.position - b.position);
  const kept = new Map<string, number>();
  const effective: BasketItem[] = [];
  const coveredBy = new Map<number, number>();
  let reclaim = 0;
  for (const { item, segments } of ticked) {
    let owner: number | undefined;
    for (let depth = 0; depth <= segments.length && owner === undefined; depth += 1) {
      owner = kept.get(segments.slice(0, depth).join('/'));
    }
    if (owner !== undefined) {
      coveredBy.set(item.id, owner);
      continue;
    }
    kept.set(segments.join('/'), item.id);
    effective.push(item);
    reclaim += item.bytes;
  }
  return { effective, coveredBy, reclaim };
}

function withoutTrailingSeparators(path: string): string {
  return path.replace(/[/\\]+$/, '');
}

/** The last path component; the whole path when there is none (the root). */
export function rowName(path: string): string {
  const trimmed = withoutTrailingSeparators(path);
  const last = trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
  return last || path;
}

const DATA_VOLUME = '/System/Volumes/Data/';
const HOME_PREFIX = /^\/(?:Users|home)\/[^/]+(?=\/|$)/;

/**
 * The folder an item sits in, shortened the way a person reads it: the data volume's prefix
 * dropped and the home folder (/Users/{user}, or /home/{user} on Linux) written as "~". The
 * separator itself when the item sits at the top; "" for an empty path.
 */
export function rowLocation(path: string): string {
  const trimmed = withoutTrailingSeparators(path);
  const separator = path.includes('\\') ? '\\' : '/';
  const cut = trimmed.lastIndexOf(separator);
  if (cut < 0) return '';
  let parent = cut === 0 ? separator : trimmed.slice(0, cut);
  if (parent.startsWith(DATA_VOLUME)) parent = parent.slice(DATA_VOLUME.length - 1);
  return parent.replace(HOME_PREFIX, '~');
}

const REDOWNLOADABLE = new Set([
  'huggingface',
  'ollama',
  'node_modules',
  '.npm',
  '.pnpm-store',
  'pip',
  'pipenv',
  'yarn',
]);

/** Whether the path holds something a package manager or model hub fetches again on demand. */
export function isRedownloadablePath(path: string): boolean {
  const segments = pathSegments(path);
  if (segments.some((s) => REDOWNLOADABLE.has(s))) return true;
  return segments.includes('.cargo') && segments.includes('registry');
}

export type BadgeTone = 'blocked' | 'missing' | 'safe' | 'included' | 'warning';

export interface Badge {
  text: string;
  tone: BadgeTone;
}

const GUARD_BADGES: Record<string, Badge> = {
  protected: { text: 'Protected — blocked', tone: 'blocked' },
  missing: { text: 'Missing', tone: 'missing' },
  allowed: { text: 'Safe', tone: 'safe' },
};

const WARNING_TEXTS: Record<string, string> = {
  large: 'Large',
  symlink: 'Symlink',
  system_adjacent: 'App data',
  recent: 'Modified recently',
  redownloadable: 'Re-downloadable',
};

export const INCLUDED_BADGE: Badge = { text: 'Included', tone: 'included' };
export const REDOWNLOADABLE_BADGE: Badge = { text: 'Re-downloadable', tone: 'warning' };

/** A warning's badge; an unknown warning shows as its own text. */
export function warningBadge(warning: string): Badge {
  return { text: WARNING_TEXTS[warning] ?? warning, tone: 'warning' };
}

/**
 * The badges of a row: the basket item's guard (none when the candidate is not staged), "Included"
 * when covered, "Re-downloadable" for such a path, and the item's first two warnings.
 */
export function rowBadges(path: string, item: BasketItem | undefined, covered: boolean): Badge[] {
  const badges: Badge[] = [];
  if (item) badges.push(GUARD_BADGES[item.guard] ?? { text: item.guard, tone: 'missing' });
  if (covered) badges.push(INCLUDED_BADGE);
  if (isRedownloadablePath(path)) badges.push(REDOWNLOADABLE_BADGE);
  for (const warning of (item?.warnings ?? []).slice(0, 2)) badges.push(warningBadge(warning));
  return badges;
}

/** Node id → cleanup group kind, for every candidate of the report. */
export function candidateKinds(report: CleanupReport | null): Map<number, string> {
  const kinds = new Map<number, string>();
  for (const group of report?.groups ?? []) for (const item of group.items) kinds.set(item.id, group.kind);
  return kinds;
}

export const OTHER_ITEMS_LABEL = 'Other items';

/**
 * What a commit freed: the items (as the UI held them before the commit) that the report lists as
 * "trashed", summed per cleanup group label ("Other items" for anything the report did not
 * propose), largest first. Null when nothing moved.
 */
export function victorySummary(
  before: readonly BasketItem[],
  report: CommitReport,
  cleanup: CleanupReport | null,
  words: PlatformWords,
): VictorySummary | null {
  if (report.trashed <= 0) return null;
  const trashed = new Set(report.items.filter((r) => r.status === 'trashed').map((r) => r.id));
  const kinds = candidateKinds(cleanup);
  const perLabel = new Map<string, number>();
  let freed = 0;
  for (const item of before) {
    if (!trashed.has(item.id)) continue;
    const kind = kinds.get(item.node_id);
    const label =
      kind && kind in CLEANUP_GROUPS ? groupTexts(kind as CleanupGroupKind, words).label : OTHER_ITEMS_LABEL;
    perLabel.set(label, (perLabel.get(label) ?? 0) + item.bytes);
    freed += item.bytes;
  }
  const groups = [...perLabel].map(([label, bytes]) => ({ label, bytes })).sort((a, b) => b.bytes - a.bytes);
  return { freed, moved: report.trashed, groups };
}

/** Items a commit cannot move as they are: their guard is not "allowed". */
export function blockedCount(items: readonly BasketItem[]): number {
  return items.filter((i) => i.guard !== 'allowed').length;
}

/** Ticked, allowed items that carry at least one warning. */
export function warningCount(items: readonly BasketItem[]): number {
  return items.filter((i) => i.selected && i.guard === 'allowed' && i.warnings.length > 0).length;
}
