// The List feature's state and queries: the sort and the filters (kept while the user moves between
// folders), the category split of the scope, and the tree of rows under it (which folders are
// expanded, how many rows each shows, the children fetched so far). The split and the rows belong
// to one scope and one sort; the view remounts them when either changes.
import { useEffect, useMemo, useState } from 'react';
import { commands, type ChildQuery, type FileFilter } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import { isOpenableFolder, type ChildPages } from '../../lib/navigation';
import type { Category, CategoryTotal, ChildEntry, ChildrenResponse } from '../../types/records';
import type { SizeMode } from '../../lib/size-mode';
import { flattenRows, LIST_CHILDREN_LIMIT, LIST_PAGE, type ListRow } from './list-rows';

/** The columns a click on a caption sorts by; share sorts as size does. */
export type ListSortKey = 'name' | 'size' | 'share' | 'files' | 'mtime';

/** Ages the List can filter by, in days: 6 months, 1 year, 2 years. */
export const AGE_FILTERS = [
  { days: 182, label: 'Not modified for 6 months' },
  { days: 365, label: 'Not modified for 1 year' },
  { days: 730, label: 'Not modified for 2 years' },
] as const;

export interface ListOptions {
  sortKey: ListSortKey;
  reversed: boolean;
  category: Category | null;
  ageDays: number | null;
}

export const DEFAULT_LIST_OPTIONS: ListOptions = { sortKey: 'size', reversed: false, category: null, ageDays: null };

export function listFilter(options: ListOptions): FileFilter {
  return {
    ...(options.category ? { category: options.category } : {}),
    ...(options.ageDays ? { notModifiedForDays: options.ageDays } : {}),
  };
}

/** The backend query for the rows under `options`, sized by `sizes` (the basis of the size order). */
export function listQuery(options: ListOptions, sizes: SizeMode = 'disk'): ChildQuery {
  const order = options.sortKey === 'share' ? 'size' : options.sortKey;
  return { order, reverse: options.reversed, filter: listFilter(options), sizes };
}

/** The sizes the rows show and sort by: filtered figures count sizes on disk only. */
export function listSizes(options: ListOptions, chosen: SizeMode): SizeMode {
  return options.category !== null || options.ageDays !== null ? 'disk' : chosen;
}

/** A click on a caption: the same column again reverses, another one sorts by it. */
export function sortedBy(options: ListOptions, key: ListSortKey): ListOptions {
  return options.sortKey === key
    ? { ...options, reversed: !options.reversed }
    : { ...options, sortKey: key, reversed: false };
}

/**
 * Adds a page fetched in a chosen order to what a folder has: the order is the backend's, every
 * entry is kept (empty files and folders, links and unreadable folders too: the List shows all that
 * the folder's count counts), and the folder is done once every child has been fetched.
 */
export function withOrderedPage(pages: ChildPages | null, page: ChildrenResponse): ChildPages {
  const fetched = (pages?.fetched ?? 0) + page.children.length;
  return {
    entries: [...(pages?.entries ?? []), ...page.children],
    fetched,
    total: page.total,
    done: fetched >= page.total || page.children.length === 0,
  };
}

/** The sort and filters of the List, kept for as long as the List is on show. */
export function useListOptions(): [ListOptions, (next: ListOptions) => void] {
  const [options, setOptions] = useState<ListOptions>(DEFAULT_LIST_OPTIONS);
  return [options, setOptions];
}

/** The scope's categories with bytes, largest first; null until answered (and on failure). */
export function useScopeCategories(scopeId: number, filter: FileFilter): CategoryTotal[] | null {
  const [totals, setTotals] = useState<CategoryTotal[] | null>(null);
  const [categoriesLoad] = useState(createLatest);
  const { category, notModifiedForDays } = filter;
  useEffect(() => {
    categoriesLoad
      .run(() => commands.getCategoryTotals(scopeId, { category, notModifiedForDays }))
      .then(
        (r) => setTotals(r.totals.filter((t) => t.bytes > 0).sort((a, b) => b.bytes - a.bytes)),
        () => undefined,
      );
    return () => categoriesLoad.drop();
  }, [scopeId, category, notModifiedForDays, categoriesLoad]);
  return totals;
}

export interface ListRowsState {
  rows: ListRow[];
  /** The scope's children in this order and filter; null until the first page is in. */
  scopeTotal: number | null;
  expanded: ReadonlySet<number>;
  /** Folders whose next page of children is being fetched. */
  loading: ReadonlySet<number>;
  /** Expands or folds an openable folder, fetching its children the first time. */
  toggle(entry: ChildEntry): void;
  /** "Show 20 more" under a folder: one more page of rows, fetching children when they run out. */
  showMore(parentId: number): void;
}

/**
 * The rows of the scope `scopeId` (full path `scopePath`) in `options`' order and filters, every
 * child included. The shell's own page of the scope leaves out empty entries (the Map has no tiles
 * for them), so the List fetches its own.
 */
export function useListTree(
  scopeId: number,
  scopePath: string,
  options: ListOptions,
  sizes: SizeMode,
  leftOut?: ReadonlyMap<string, readonly string[]>,
): ListRowsState {
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [pageSize, setPageSize] = useState<Map<number, number>>(new Map());
  // Fetched children per folder, the scope's own included; more pages come as "more" asks for them.
  const [pages, setPages] = useState<Map<number, ChildPages>>(() => new Map());
  const [loading, setLoading] = useState<Set<number>>(new Set());
  const query = listQuery(options, sizes);
  const addPage = withOrderedPage;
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
    () =>
      flattenRows(scopeId, loaded.get(scopeId) ?? [], { expanded, pageSize, loaded, unfetched, leftOut }, scopePath),
    [scopeId, scopePath, expanded, pageSize, loaded, unfetched, leftOut],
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
    commands.getChildren(id, before?.fetched ?? 0, LIST_CHILDREN_LIMIT, query).then(
      (page) => settle(addPage(before, page)),
      () =>
        settle({
          entries: before?.entries ?? [],
          fetched: before?.fetched ?? 0,
          total: before?.total ?? 0,
          done: true,
        }),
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

  useEffect(() => {
    if (!pages.has(scopeId)) fetchPage(scopeId);
    // Once, when this tree mounts for a scope and an order the shell's page does not answer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { rows, scopeTotal: pages.get(scopeId)?.total ?? null, expanded, loading, toggle, showMore };
}

/** What the symbolic links among `ids` point to, read from the system once each; a link that
 * cannot be read is left out. */
export function useLinkTargets(ids: readonly number[]): ReadonlyMap<number, string> {
  const [targets, setTargets] = useState<ReadonlyMap<number, string>>(new Map());
  const key = ids.join(',');
  useEffect(() => {
    let live = true;
    const wanted = key === '' ? [] : key.split(',').map(Number);
    for (const id of wanted) {
      commands.getLinkTarget(id).then(
        (target) => {
          if (live && target !== null) setTargets((m) => new Map(m).set(id, target));
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [key]);
  return targets;
}
