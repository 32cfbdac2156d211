// The List feature's state and queries: the category split of the scope, and the tree of rows
// under it (which folders are expanded, how many rows each shows, the children fetched so far).
// Both belong to one scope; the view remounts them when the scope changes.
import { useEffect, useMemo, useState } from 'react';
import { commands } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import { isOpenableFolder, withPage, type ChildPages } from '../../lib/navigation';
import type { CategoryTotal, ChildEntry } from '../../types/records';
import { flattenRows, LIST_CHILDREN_LIMIT, LIST_PAGE, type ListRow } from './list-rows';

/** The scope's categories with bytes, largest first; null until answered (and on failure). */
export function useScopeCategories(scopeId: number): CategoryTotal[] | null {
  const [totals, setTotals] = useState<CategoryTotal[] | null>(null);
  const [categoriesLoad] = useState(createLatest);
  useEffect(() => {
    categoriesLoad.run(() => commands.getCategoryTotals(scopeId)).then(
      (r) => setTotals(r.totals.filter((t) => t.bytes > 0).sort((a, b) => b.bytes - a.bytes)),
      () => undefined,
    );
    return () => categoriesLoad.drop();
  }, [scopeId, categoriesLoad]);
  return totals;
}

export interface ListRowsState {
  rows: ListRow[];
  expanded: ReadonlySet<number>;
  /** Folders whose next page of children is being fetched. */
  loading: ReadonlySet<number>;
  /** Expands or folds an openable folder, fetching its children the first time. */
  toggle(entry: ChildEntry): void;
  /** "Show 20 more" under a folder: one more page of rows, fetching children when they run out. */
  showMore(parentId: number): void;
}

/** The rows of the scope `scopeId`, starting from the scope's children the shell fetched. */
export function useListTree(scopeId: number, scopePages: ChildPages): ListRowsState {
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [pageSize, setPageSize] = useState<Map<number, number>>(new Map());
  // Fetched children per folder, the scope's own included; more pages come as "more" asks for them.
  const [pages, setPages] = useState<Map<number, ChildPages>>(() => new Map([[scopeId, scopePages]]));
  const [loading, setLoading] = useState<Set<number>>(new Set());
  const { loaded, unfetched } = useMemo(() => {
    const lists = new Map<number, ChildEntry[]>();
    const more = new Set<number>();
    for (const [id, p] of pages) {
      lists.set(id, p.entries);
      if (!p.done) more.add(id);
    }
    return { loaded: lists, unfetched: more };
  }, [pages]);
  const rows = useMemo(
    () => flattenRows(scopeId, loaded.get(scopeId) ?? [], { expanded, pageSize, loaded, unfetched }),
    [scopeId, expanded, pageSize, loaded, unfetched],
  );

  const fetchPage = (id: number) => {
    if (loading.has(id)) return;
    const before = pages.get(id) ?? null;
    setLoading((s) => new Set(s).add(id));
    const settle = (next: ChildPages) => {
      setPages((m) => new Map(m).set(id, next));
      setLoading((s) => {
        const rest = new Set(s);
        rest.delete(id);
        return rest;
      });
    };
    commands.getChildren(id, before?.fetched ?? 0, LIST_CHILDREN_LIMIT).then(
      (page) => settle(withPage(before, page)),
      () => settle({ entries: before?.entries ?? [], fetched: before?.fetched ?? 0, total: before?.total ?? 0, done: true }),
    );
  };

  const showMore = (id: number) => {
    const shown = (pageSize.get(id) ?? LIST_PAGE) + LIST_PAGE;
    setPageSize((m) => new Map(m).set(id, shown));
    const p = pages.get(id);
    if (p && !p.done && p.entries.length < shown) fetchPage(id);
  };

  const toggle = (entry: ChildEntry) => {
    if (!isOpenableFolder(entry)) return;
    const open = !expanded.has(entry.id);
    setExpanded((s) => {
      const next = new Set(s);
      if (open) next.add(entry.id);
      else next.delete(entry.id);
      return next;
    });
    if (open && !pages.has(entry.id)) fetchPage(entry.id);
  };

  return { rows, expanded, loading, toggle, showMore };
}
