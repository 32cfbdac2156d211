// The List view: the current scope as an expandable tree in the order of the column the user
// chose (size at first), narrowed by the category and age filters, with the scope's category split
// above it. Expansion, pages and loaded children reset whenever the scope, order or filters change;
// the order and filters stay while the user moves between folders.
import { useEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { CopyPathButton } from '../../components/copy-path-button';
import { commands } from '../../lib/commands';
import {
  CATEGORIES,
  categoryColour,
  formatBytes,
  formatCount,
  formatDate,
  formatShare,
  plural,
  SAFETY,
  shownName,
} from '../../lib/format';
import { isOpenableFolder } from '../../lib/navigation';
import { regainFocus } from '../../lib/regain-focus';
import { entryClass } from '../../lib/safety';
import { useBasket, useShell } from '../../lib/shell-state';
import type { Category, DetailsResponse } from '../../types/records';
import { shownBytes, useSizeMode, type SizeMode } from '../../lib/size-mode';
import { entryMark, leftOutByParent, listBarPercent, rowStep } from './list-rows';
import {
  AGE_FILTERS,
  listFilter,
  listSizes,
  sortedBy,
  useLinkTargets,
  useListOptions,
  useListTree,
  useScopeCategories,
  type ListOptions,
  type ListSortKey,
} from './use-list-state';
import './list-view.css';

const LEGEND_CATEGORIES = 4;
const INDENT = 16;
const LEVEL = 26;
const GUIDE = 21;

function CategoryBar({ scopeId, options }: { scopeId: number; options: ListOptions }) {
  const totals = useScopeCategories(scopeId, listFilter(options));
  // The split is of what files occupy; with apparent sizes in the rows it says so.
  const onDiskNote = useSizeMode().mode === 'apparent';
  if (!totals || totals.length === 0) return null;
  const rest = totals.slice(LEGEND_CATEGORIES).reduce((s, t) => s + t.bytes, 0);
  return (
    <div className="category-bar-wrap">
      <div
        className="category-bar"
        role="img"
        aria-label={onDiskNote ? 'Categories in this folder, by size on disk' : 'Categories in this folder'}
      >
        {totals.map((t) => (
          <span
            key={t.category}
            title={`${CATEGORIES[t.category]?.label ?? t.category} · ${formatBytes(t.bytes)}`}
            style={{ flexGrow: Math.max(1, t.bytes), background: categoryColour(t.category) }}
          />
        ))}
      </div>
      <div className="category-legend">
        {totals.slice(0, LEGEND_CATEGORIES).map((t) => (
          <span key={t.category}>
            <span className="dot" style={{ background: categoryColour(t.category) }} />
            {CATEGORIES[t.category]?.label ?? t.category} · {formatBytes(t.bytes)}
          </span>
        ))}
        {rest > 0 && <span className="category-rest">everything else · {formatBytes(rest)}</span>}
        {onDiskNote && <span className="category-rest">sizes on disk</span>}
      </div>
    </div>
  );
}

/** Moves the focus to the row `key` names from the focused one, if there is one. */
function focusRow(from: HTMLElement, key: string): HTMLElement | null {
  const all = [...(from.closest('[role="tree"]')?.querySelectorAll<HTMLElement>('[role="treeitem"]') ?? [])];
  const target = rowStep(key, all.indexOf(from), all.length);
  const next = target === null ? undefined : all[target];
  next?.focus();
  return next ?? null;
}

const MOVE_KEYS = new Set(['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End']);

function ListTree({
  scope,
  options,
  sizes,
  leftOut,
}: {
  scope: DetailsResponse;
  options: ListOptions;
  /** The sizes the rows show, sort and share by. */
  sizes: SizeMode;
  leftOut: ReadonlyMap<string, readonly string[]>;
}) {
  const { state, actions } = useShell();
  const basket = useBasket();
  const chosen = useSizeMode().mode;
  const filtered = options.category !== null || options.ageDays !== null;
  // A mount point has no category or age: the filters leave it out.
  const { rows, scopeTotal, expanded, loading, toggle, showMore } = useListTree(
    scope.id,
    scope.path,
    options,
    sizes,
    filtered ? undefined : leftOut,
  );
  // The folders the scan could not read, with the error it met (as far as its samples go).
  const samples = state.lastScan?.error_samples;
  const readErrors = useMemo(() => new Map((samples ?? []).map((s) => [s.path, s.message])), [samples]);
  const linkIds = useMemo(
    () => rows.flatMap((r) => (r.kind === 'item' && r.entry.kind === 'symlink' ? [r.entry.id] : [])),
    [rows],
  );
  const linkTargets = useLinkTargets(linkIds);
  // Once per folder, when its first rows are in: later losses of focus (a "Show 20 more" button
  // that goes away) must not scroll the List back to its top.
  const tree = useRef<HTMLDivElement>(null);
  const focusPlaced = useRef(false);
  useEffect(() => {
    if (!focusPlaced.current && tree.current) {
      focusPlaced.current = true;
      regainFocus(tree.current, state.selected?.id ?? null);
    }
    // Placed when the rows arrive, not again when the selection moves inside them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows]);

  // Apparent sizes were chosen, but the filters count what files occupy.
  const filteredOnDisk = filtered && chosen === 'apparent';
  const scopeBytes = shownBytes(scope, sizes);
  if (scopeTotal === null) return <div className="list-empty">Loading folder contents...</div>;
  if (rows.length === 0) {
    return (
      <div className="list-empty">
        {filtered ? 'Nothing here matches the filters.' : 'No child items in this folder.'}
      </div>
    );
  }
  return (
    <div ref={tree} className="list-rows" role="tree" aria-label={scope.name || scope.path}>
      {filtered && (
        <div className="list-match-count">
          {plural(scopeTotal, 'item matches', 'items match')} the filters
          {filteredOnDisk && ' · filtered sizes are sizes on disk'}
        </div>
      )}
      {rows.map((row) => {
        const guides = Array.from({ length: row.depth }, (_, i) => (
          <span key={i} className="list-guide" style={{ left: GUIDE + LEVEL * i }} />
        ));
        if (row.kind === 'more') {
          return (
            <div
              key={`more-${row.parentId}`}
              className="list-row more-row"
              style={{ paddingLeft: INDENT + LEVEL * row.depth }}
            >
              {guides}
              <button type="button" className="btn ghost small" onClick={() => showMore(row.parentId)}>
                Show 20 more
              </button>
            </div>
          );
        }
        if (row.kind === 'left_out') {
          const name = row.path.slice(row.path.lastIndexOf('/') + 1);
          return (
            <div
              key={`left-out-${row.path}`}
              className="list-row left-out-row"
              role="treeitem"
              aria-label={name}
              aria-level={row.depth + 1}
              aria-selected={false}
              tabIndex={0}
              title={`${row.path} — another file system is mounted here; the scan stayed on its own`}
              style={{ paddingLeft: INDENT + LEVEL * row.depth }}
              onKeyDown={(e) => {
                if (!MOVE_KEYS.has(e.key) || e.target !== e.currentTarget) return;
                focusRow(e.currentTarget, e.key);
                e.preventDefault();
              }}
            >
              {guides}
              <span className="list-caret" />
              <span className="dot" />
              <span className="list-name">
                {shownName(name)}
                <span className="list-mark mark-left-out">other file system</span>
              </span>
              <span className="list-bar" />
              <span className="list-actions">
                <button type="button" onClick={() => actions.startScan(row.path)}>
                  Scan it
                </button>
              </span>
              <span className="list-size">not scanned</span>
              <span className="list-share" />
              <span className="list-files" />
              <span className="list-mtime" />
            </div>
          );
        }
        const { entry, depth, path } = row;
        const mark = entryMark(entry, path, readErrors, linkTargets.get(entry.id));
        const openable = isOpenableFolder(entry);
        const isOpen = expanded.has(entry.id);
        const colour = SAFETY[entryClass(state.safetyIndex, entry)].colour;
        const name = shownName(entry.name);
        const bytes = shownBytes(entry, sizes);
        const share = scopeBytes > 0 ? (bytes / scopeBytes) * 100 : 0;
        const act = (e: MouseEvent, run: () => void) => {
          e.stopPropagation();
          run();
        };
        // Up and down move the selection, right and left unfold and fold, Enter opens a folder.
        const onKey = (e: KeyboardEvent<HTMLElement>) => {
          if (e.target !== e.currentTarget || e.ctrlKey || e.metaKey || e.altKey) return;
          if (MOVE_KEYS.has(e.key)) {
            const next = focusRow(e.currentTarget, e.key);
            const id = Number(next?.dataset.nodeId);
            if (next && Number.isFinite(id)) actions.select(id);
          } else if (e.key === 'ArrowRight' && openable && !isOpen) {
            toggle(entry);
          } else if (e.key === 'ArrowLeft' && openable && isOpen) {
            toggle(entry);
          } else if (e.key === 'Enter') {
            if (openable) actions.drill(entry.id, true);
          } else {
            return;
          }
          e.preventDefault();
          e.stopPropagation();
        };
        return (
          <div
            key={entry.id}
            className={`list-row${state.selected?.id === entry.id ? ' selected' : ''}`}
            role="treeitem"
            aria-label={name}
            aria-level={depth + 1}
            aria-expanded={openable ? isOpen : undefined}
            aria-selected={state.selected?.id === entry.id}
            tabIndex={0}
            data-node-id={entry.id}
            title={openable ? `${entry.name} — click to expand, double-click to open` : entry.name}
            style={{ paddingLeft: INDENT + LEVEL * depth }}
            onClick={() => {
              actions.select(entry.id);
              toggle(entry);
            }}
            onDoubleClick={() => actions.drill(entry.id)}
            onKeyDown={onKey}
          >
            {guides}
            <span className="list-caret">{openable ? (isOpen ? '▾' : '▸') : ''}</span>
            <span className="dot" style={{ background: colour }} />
            <span className="list-name">
              {name}
              {mark && (
                <span className={`list-mark mark-${mark.label.replace(' ', '-')}`} title={mark.title}>
                  {mark.label}
                </span>
              )}
              {loading.has(entry.id) && <span className="list-loading"> · loading…</span>}
            </span>
            <span className="list-bar">
              <span style={{ width: `${listBarPercent(bytes, scopeBytes)}%`, background: colour }} />
            </span>
            <span className="list-actions">
              {openable && (
                <button
                  type="button"
                  onClick={(e) => act(e, () => actions.drill(entry.id))}
                  onDoubleClick={(e) => e.stopPropagation()}
                >
                  Open
                </button>
              )}
              <button
                type="button"
                onClick={(e) => act(e, () => actions.reveal(entry.id))}
                onDoubleClick={(e) => e.stopPropagation()}
              >
                Reveal
              </button>
              <button
                type="button"
                onClick={(e) => act(e, () => basket.add(entry.id))}
                onDoubleClick={(e) => e.stopPropagation()}
              >
                + Basket
              </button>
              <CopyPathButton className="" path={() => commands.getNodeDetails(entry.id).then((d) => d.path)} />
            </span>
            <span className="list-size">{formatBytes(bytes)}</span>
            <span className="list-share">{formatShare(share)}</span>
            <span className="list-files">{formatCount(entry.file_count)}</span>
            <span className="list-mtime">{formatDate(entry.mtime_unix_secs)}</span>
          </div>
        );
      })}
    </div>
  );
}

const COLUMNS: Array<{ key: ListSortKey; label: string; title?: string }> = [
  { key: 'name', label: 'Name' },
  { key: 'size', label: 'Size' },
  { key: 'share', label: 'Share', title: 'share of this scope' },
  { key: 'files', label: 'Items', title: 'files at or below' },
  { key: 'mtime', label: 'Modified' },
];

function ColumnCaptions({
  options,
  sizes,
  onChange,
}: {
  options: ListOptions;
  sizes: SizeMode;
  onChange(next: ListOptions): void;
}) {
  const apparent = sizes === 'apparent';
  const caption = (c: (typeof COLUMNS)[number]) => {
    if (c.key === 'size' && apparent) return { label: 'Apparent', title: 'Sort by apparent size' };
    if (c.key === 'share' && apparent) return { label: c.label, title: 'Sort by share of this scope’s apparent size' };
    return { label: c.label, title: c.title ? `Sort by ${c.title}` : `Sort by ${c.label.toLowerCase()}` };
  };
  return (
    <div className="list-captions" role="row">
      {COLUMNS.map((c) => {
        const active = options.sortKey === c.key;
        const sort = active ? (options.reversed ? 'ascending' : 'descending') : 'none';
        const backwards = c.key === 'name' ? !options.reversed : options.reversed;
        return (
          <button
            key={c.key}
            type="button"
            role="columnheader"
            className={`list-caption caption-${c.key}${active ? ' active' : ''}`}
            aria-sort={active && c.key === 'name' ? (options.reversed ? 'descending' : 'ascending') : sort}
            title={caption(c).title}
            onClick={() => onChange(sortedBy(options, c.key))}
          >
            {caption(c).label}
            {active && <span aria-hidden="true">{backwards ? ' ▴' : ' ▾'}</span>}
          </button>
        );
      })}
    </div>
  );
}

function Filters({ options, onChange }: { options: ListOptions; onChange(next: ListOptions): void }) {
  return (
    <div className="list-filters">
      <label>
        <span>Type</span>
        <select
          aria-label="Type"
          value={options.category ?? ''}
          onChange={(e) => onChange({ ...options, category: (e.target.value || null) as Category | null })}
        >
          <option value="">All types</option>
          {(Object.keys(CATEGORIES) as Category[]).map((c) => (
            <option key={c} value={c}>
              {CATEGORIES[c].label}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>Age</span>
        <select
          aria-label="Age"
          value={options.ageDays ?? ''}
          onChange={(e) => onChange({ ...options, ageDays: e.target.value ? Number(e.target.value) : null })}
        >
          <option value="">Any age</option>
          {AGE_FILTERS.map((a) => (
            <option key={a.days} value={a.days}>
              {a.label}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

export function ListView() {
  const { state } = useShell();
  const [options, setOptions] = useListOptions();
  const scope = state.stack[state.stack.length - 1] ?? null;
  const children = state.scopeChildren;
  const leftOutPaths = state.summary?.left_out;
  const leftOut = useMemo(() => leftOutByParent(leftOutPaths ?? []), [leftOutPaths]);
  // The folder's own count, and the mount points in it that the scan left out, each a row below.
  const count = children ? children.total + (scope ? (leftOut.get(scope.path)?.length ?? 0) : 0) : null;
  const sizes = listSizes(options, useSizeMode().mode);
  const optionsKey = `${options.sortKey}-${options.reversed}-${options.category ?? ''}-${options.ageDays ?? ''}-${sizes}`;
  return (
    <section className="list-view" aria-label="List view">
      <header className="list-header">
        <div className="list-title">
          <h2>{scope?.name || scope?.path || 'Scan results'}</h2>
          {count !== null && <span className="list-count">{plural(count, 'item', 'items')}</span>}
        </div>
        <Filters options={options} onChange={setOptions} />
      </header>
      {scope && <CategoryBar key={`categories-${scope.id}`} scopeId={scope.id} options={options} />}
      <ColumnCaptions options={options} sizes={sizes} onChange={setOptions} />
      {children === null || !scope ? (
        <div className="list-empty">Loading folder contents...</div>
      ) : (
        <ListTree
          key={`rows-${scope.id}-${optionsKey}`}
          scope={scope}
          options={options}
          sizes={sizes}
          leftOut={leftOut}
        />
      )}
    </section>
  );
}
