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
  /** Mount points the scan left out, by the full path of the folder that holds them. */
  leftOut?: ReadonlyMap<string, readonly string[]>;
}

export type ListRow =
  | { kind: 'item'; entry: ChildEntry; depth: number; path: string }
  | { kind: 'left_out'; path: string; depth: number }
  | { kind: 'more'; parentId: number; depth: number };

/** The left-out mount points by the folder that holds them. */
export function leftOutByParent(paths: readonly string[]): Map<string, string[]> {
  const byParent = new Map<string, string[]>();
  for (const path of paths) {
    const cut = path.lastIndexOf('/');
    if (cut < 0) continue;
    const parent = cut === 0 ? '/' : path.slice(0, cut);
    byParent.set(parent, [...(byParent.get(parent) ?? []), path]);
  }
  return byParent;
}

/** `name` inside the folder `parent`, without doubling the "/" of the root. */
export function childPath(parent: string, name: string): string {
  return parent.endsWith('/') ? `${parent}${name}` : `${parent}/${name}`;
}

/**
 * The rows for `entries` (the scope's children) under `scopeId`, whose full path is `scopePath`. A
 * parent with more entries than its page, or with entries still to fetch, ends with a "more" row,
 * except on levels cut short by the 600-row stop.
 */
export function flattenRows(
  scopeId: number,
  entries: readonly ChildEntry[],
  tree: ListTreeState,
  scopePath = '',
): ListRow[] {
  const rows: ListRow[] = [];
  let stopped = false;
  const visit = (parentId: number, parentPath: string, list: readonly ChildEntry[], depth: number) => {
    const page = tree.pageSize.get(parentId) ?? LIST_PAGE;
    for (const entry of list.slice(0, page)) {
      const path = childPath(parentPath, entry.name);
      rows.push({ kind: 'item', entry, depth, path });
      const children = tree.expanded.has(entry.id) ? tree.loaded.get(entry.id) : undefined;
      if (children) visit(entry.id, path, children, depth + 1);
      if (stopped || rows.length > LIST_ROW_STOP) {
        stopped = true;
        return;
      }
    }
    // Another file system mounted in this folder: a row of its own, since the folder's count has it.
    for (const path of tree.leftOut?.get(parentPath) ?? []) rows.push({ kind: 'left_out', path, depth });
    if (list.length > page || tree.unfetched?.has(parentId)) rows.push({ kind: 'more', parentId, depth });
  };
  visit(scopeId, scopePath, entries, 0);
  return rows;
}

export interface EntryMark {
  /** The short mark beside the name. */
  label: 'empty' | 'sparse' | 'no blocks' | 'link' | 'unreadable';
  /** Its tooltip: what it means, or the error the scan met. */
  title: string;
}

/**
 * Why a row looks as it does: a folder the scan could not read (with its error from the scan's
 * samples), a symbolic link (counted as itself, never followed), a file whose length is only holes
 * or a folder whose contents have a length but no blocks (when apparent sizes are known), or an
 * entry that takes no space.
 */
export function entryMark(
  entry: ChildEntry,
  path: string,
  readErrors: ReadonlyMap<string, string>,
  linkTarget?: string,
): EntryMark | null {
  const error = entry.kind === 'dir' ? readErrors.get(path) : undefined;
  if (error !== undefined) return { label: 'unreadable', title: `Could not be read: ${error}` };
  if (entry.kind === 'symlink') {
    const to = linkTarget === undefined ? '' : ` → ${linkTarget}`;
    return { label: 'link', title: `Symbolic link${to}: counted as the link itself, never followed` };
  }
  if (entry.subtree_bytes === 0 && (entry.apparent_bytes ?? 0) > 0) {
    return entry.kind === 'dir'
      ? { label: 'no blocks', title: 'What it holds has a length but takes no space on disk (files of holes, links)' }
      : { label: 'sparse', title: 'Takes no space on disk: its length is holes (a sparse file)' };
  }
  if (entry.subtree_bytes === 0) {
    return {
      label: 'empty',
      title:
        entry.kind === 'dir'
          ? 'Holds nothing that takes space on disk'
          : 'Takes no space on disk (empty, or only holes)',
    };
  }
  return null;
}

/** A row's bar width in percent of the scope: at least 1, at most 100. */
export function listBarPercent(bytes: number, scopeBytes: number): number {
  const share = scopeBytes > 0 ? (bytes / scopeBytes) * 100 : 0;
  return Math.min(100, Math.max(1, share));
}

/** Rows that PageUp and PageDown move by. */
const PAGE_ROWS = 10;

/** Where a key moves the focus from row `index` of `count`: one row, a page, or either end. */
export function rowStep(key: string, index: number, count: number): number | null {
  const last = count - 1;
  const target =
    key === 'ArrowDown'
      ? index + 1
      : key === 'ArrowUp'
        ? index - 1
        : key === 'PageDown'
          ? Math.min(last, index + PAGE_ROWS)
          : key === 'PageUp'
            ? Math.max(0, index - PAGE_ROWS)
            : key === 'Home'
              ? 0
              : key === 'End'
                ? last
                : null;
  return target === null || target < 0 || target > last ? null : target;
}
