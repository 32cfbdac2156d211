// Navigation rules of the result views: children lists sorted by size, the drill that skips
// single-child chains, and breadcrumb labels that show the skipped levels.
//
//   const { node, push } = await drillTarget(source, id);   // may land several levels below id
//   crumbLabels(stack)                                       // ["/data", "projects › web"]
import { shownName } from './format';
import type { ChildEntry, ChildrenResponse, DetailsResponse } from '../types/records';

/** Children with bytes, largest first (stable for equal sizes). */
export function nonEmptyBySize(children: readonly ChildEntry[]): ChildEntry[] {
  return children.filter((c) => c.subtree_bytes > 0).sort((a, b) => b.subtree_bytes - a.subtree_bytes);
}

/**
 * A folder's children with bytes as far as they have been fetched, pages asked for by size: the
 * first page holds the largest entries, and `done` says that no further page can add one (every
 * child fetched, or an empty one reached, after which only empty ones follow). `total` counts every
 * child, empty ones included.
 */
export interface ChildPages {
  entries: ChildEntry[];
  fetched: number;
  total: number;
  done: boolean;
}

export function withPage(pages: ChildPages | null, page: ChildrenResponse): ChildPages {
  const fetched = (pages?.fetched ?? 0) + page.children.length;
  const done = fetched >= page.total || page.children.length === 0 || page.children.some((c) => c.subtree_bytes <= 0);
  return {
    entries: [...(pages?.entries ?? []), ...nonEmptyBySize(page.children)],
    fetched,
    total: page.total,
    done,
  };
}

export interface DrillSource {
  details(id: number): Promise<DetailsResponse>;
  children(id: number, offset: number, limit: number): Promise<ChildrenResponse>;
}

export const DRILL_MAX_STEPS = 6;
export const DRILL_PAGE = 50;
/** A child holding at least this share of its parent (in percent) is descended into. */
export const DRILL_SHARE_PERCENT = 85;

/** True when a folder node can be opened: it has children. */
export function isOpenableFolder(node: { kind: string; child_count: number }): boolean {
  return node.kind === 'dir' && node.child_count > 0;
}

/**
 * Where a drill into `id` lands: from the node, follow the largest child while it is a folder with
 * children holding at least 85 % of its parent, at most six levels. `push` says whether the landing
 * node becomes the new scope (a folder with children) or is only selected.
 */
export async function drillTarget(
  source: DrillSource,
  id: number,
  maxSteps = DRILL_MAX_STEPS,
): Promise<{ node: DetailsResponse; push: boolean }> {
  let node = await source.details(id);
  for (let steps = 0; steps < maxSteps; steps += 1) {
    if (!isOpenableFolder(node) || node.subtree_bytes <= 0) break;
    const page = await source.children(node.id, 0, DRILL_PAGE);
    let largest: ChildEntry | undefined;
    for (const child of page.children) {
      if (child.subtree_bytes > 0 && (!largest || child.subtree_bytes > largest.subtree_bytes)) largest = child;
    }
    // Compared in whole numbers so that exactly 85 % descends despite binary fractions.
    if (
      !largest ||
      !isOpenableFolder(largest) ||
      largest.subtree_bytes * 100 < node.subtree_bytes * DRILL_SHARE_PERCENT
    ) {
      break;
    }
    node = await source.details(largest.id);
  }
  return { node, push: isOpenableFolder(node) };
}

/** Breadcrumb labels: the entry's name, or the path segments below the previous entry. */
export function crumbLabels(stack: readonly { name: string; path: string }[]): string[] {
  return stack.map((entry, i) => {
    const own = entry.name ? shownName(entry.name) : '/';
    const prev = stack[i - 1];
    if (!prev || !entry.path.startsWith(prev.path)) return own;
    const rest = entry.path
      .slice(prev.path.length)
      .split('/')
      .filter((s) => s !== '');
    return rest.length > 0 ? rest.map(shownName).join(' › ') : own;
  });
}
