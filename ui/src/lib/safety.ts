// The safety index: which nodes the cleanup report claims, so that every view colours a node the
// same way (safe to clean, check first, system, or the user's own content).
//
//   const index = buildSafetyIndex(report);
//   safetyClass(index, node.id, node.category)       // 'cleanable' | 'check_first' | 'system' | 'neutral'
import type { CleanupReport } from '../types/records';
import type { SafetyClass } from './format';

export interface SafetyIndex {
  byId: Map<number, SafetyClass>;
  /** One entry per claimed item: normalised path and bytes. */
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
      claimed.push({ path: normalisePath(item.path), bytes: item.bytes });
    }
  }
  return { byId, claimed };
}

/** The index's class for the node, else 'system' for the system category, else 'neutral'. */
export function safetyClass(index: SafetyIndex, id: number, category: string): SafetyClass {
  return index.byId.get(id) ?? (category === 'system' ? 'system' : 'neutral');
}

/** Bytes of the claimed entries strictly inside `path`. */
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
