// The List view's rows: the scope's children and every expanded folder's children flattened depth
// first, a page of 20 per parent, cut off once more than 600 rows exist.
//
//   const rows = flattenRows(scopeChildren, { expanded, pageSize, loaded });
//   rows[0]  // { kind: 'item', entry, depth: 0, parentId: scopeId }
import type { ChildEntry } from '../../types/records';

export const LIST_PAGE = 20;
export const LIST_ROW_STOP = 600;
export const LIST_CHILDREN_LIMIT = 500;

export interface ListTreeState {
  expanded: ReadonlySet<number>;
  /** Rows shown per parent id; LIST_PAGE when absent. */
  pageSize: ReadonlyMap<number, number>;
  /** Loaded children (with bytes, largest first) per folder id. */
  loaded: ReadonlyMap<number, readonly ChildEntry[]>;
  /** Folders with children still to fetch beyond those loaded. */
  unfetched?: ReadonlySet<number>;
}

export type ListRow =
  { kind: 'item'; entry: ChildEntry; depth: number } | { kind: 'more'; parentId: number; depth: number };

/**
 * The rows for `entries` (the scope's children) under `scopeId`. A parent with more entries than its
 * page, or with entries still to fetch, ends with a "more" row, except on levels cut short by the
 * 600-row stop.
 */
export function flattenRows(scopeId: number, entries: readonly ChildEntry[], tree: ListTreeState): ListRow[] {
  const rows: ListRow[] = [];
  let stopped = false;
  const visit = (parentId: number, list: readonly ChildEntry[], depth: number) => {
    const page = tree.pageSize.get(parentId) ?? LIST_PAGE;
    for (const entry of list.slice(0, page)) {
      rows.push({ kind: 'item', entry, depth });
      const children = tree.expanded.has(entry.id) ? tree.loaded.get(entry.id) : undefined;
      if (children) visit(entry.id, children, depth + 1);
      if (stopped || rows.length > LIST_ROW_STOP) {
        stopped = true;
        return;
      }
    }
    if (list.length > page || tree.unfetched?.has(parentId)) rows.push({ kind: 'more', parentId, depth });
  };
  visit(scopeId, entries, 0);
  return rows;
}

/** A row's bar width in percent of the scope: at least 1, at most 100. */
export function listBarPercent(bytes: number, scopeBytes: number): number {
  const share = scopeBytes > 0 ? (bytes / scopeBytes) * 100 : 0;
  return Math.min(100, Math.max(1, share));
}
