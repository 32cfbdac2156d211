// The safety index: which nodes the cleanup report claims, so that every view colours a node the
// same way (safe to clean, check first, system, or the user's own content).
//
//   const index = buildSafetyIndex(report);
//   safetyClass(index, node.id, node.category)       // 'cleanable' | 'check_first' | 'system' | 'neutral'
//   reclaimable(report).total                        // the one reclaimable figure every view shows
import type { CleanupGroup, CleanupReport } from '../types/records';
import { formatBytes, type SafetyClass } from './format';

export interface SafetyIndex {
  byId: Map<number, SafetyClass>;
  /** One entry per claimed item counted in the reclaimable figure (the Trash's are not): normalised
   * path and bytes. */
  claimed: { path: string; bytes: number }[];
}

export const EMPTY_SAFETY_INDEX: SafetyIndex = { byId: new Map(), claimed: [] };

/** Trailing slashes and backslashes removed, lower-cased. */
export function normalisePath(path: string): string {
  return path.replace(/[/\\]+$/, '').toLowerCase();
}

export function buildSafetyIndex(report: CleanupReport | null | undefined): SafetyIndex {
  if (!report) return EMPTY_SAFETY_INDEX;
  const byId = new Map<number, SafetyClass>();
  const claimed: { path: string; bytes: number }[] = [];
  for (const group of report.groups) {
    const cls: SafetyClass = group.badge === 'check_first' ? 'check_first' : 'cleanable';
    for (const item of group.items) {
      byId.set(item.id, cls);
      if (group.badge !== 'trash') claimed.push({ path: normalisePath(item.path), bytes: item.bytes });
    }
  }
  return { byId, claimed };
}

/** The index's class for the node, else 'system' for the system category, else 'neutral'. */
export function safetyClass(index: SafetyIndex, id: number, category: string): SafetyClass {
  return index.byId.get(id) ?? (category === 'system' ? 'system' : 'neutral');
}

/** Bytes of the claimed entries strictly inside `path`: the reclaimable figure of that folder. */
export function cleanableInside(index: SafetyIndex, path: string): number {
  const prefix = `${normalisePath(path)}/`;
  let sum = 0;
  for (const entry of index.claimed) if (entry.path.startsWith(prefix)) sum += entry.bytes;
  return sum;
}

/** The class a row or tile is coloured by: a folder by its dominant category, anything else by
 * its own category. */
export function entryClass(
  index: SafetyIndex,
  entry: { id: number; kind: string; category: string; dominant_category: string },
): SafetyClass {
  return safetyClass(index, entry.id, entry.kind === 'dir' ? entry.dominant_category : entry.category);
}

export interface Reclaimable {
  /** Everything the checks found outside the Trash: safe plus check first. */
  total: number;
  /** Bytes under the "safe" and "redownloadable" badges: nothing of the person's own goes with them. */
  safe: number;
  /** Bytes under the "check first" badge: the person's own files, to look at before they go. */
  checkFirst: number;
  /** The groups counted in `total` that found something, in report order. */
  groups: CleanupGroup[];
  /** Bytes already in the Trash: found, but not counted, since emptying the Trash frees them. */
  trash: number;
}

/** What the cleanup report offers to reclaim, split by how safe it is. Every view that shows a
 * reclaimable amount takes it from here, so that they agree to the byte. */
export function reclaimable(report: CleanupReport | null | undefined): Reclaimable {
  const figure: Reclaimable = { total: 0, safe: 0, checkFirst: 0, groups: [], trash: 0 };
  for (const group of report?.groups ?? []) {
    if (group.badge === 'trash') {
      figure.trash += group.total_bytes;
      continue;
    }
    if (group.total_bytes <= 0) continue;
    figure.groups.push(group);
    figure.total += group.total_bytes;
    if (group.badge === 'check_first') figure.checkFirst += group.total_bytes;
    else figure.safe += group.total_bytes;
  }
  return figure;
}

/** "4.9 GB safe, 13.4 GB to check first"; null when nothing needs a check, so that the whole
 * amount may simply be called safe. */
export function reclaimableSplit(figure: Reclaimable): string | null {
  if (figure.checkFirst <= 0) return null;
  return `${formatBytes(figure.safe)} safe, ${formatBytes(figure.checkFirst)} to check first`;
}
