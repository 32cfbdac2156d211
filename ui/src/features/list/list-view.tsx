// The List view: the current scope as an expandable tree sorted by size, with the scope's category
// split above it. Expansion, pages and loaded children reset whenever the scope changes.
import type { KeyboardEvent, MouseEvent } from 'react';
import { CATEGORIES, categoryColour, formatBytes, formatShare, plural, SAFETY, shownName } from '../../lib/format';
import { isOpenableFolder, type ChildPages } from '../../lib/navigation';
import { entryClass } from '../../lib/safety';
import { useBasket, useShell } from '../../lib/shell-state';
import type { DetailsResponse } from '../../types/records';
import { listBarPercent } from './list-rows';
import { useListTree, useScopeCategories } from './use-list-state';
import './list-view.css';

const LEGEND_CATEGORIES = 4;
const INDENT = 16;
const LEVEL = 26;
const GUIDE = 21;

function CategoryBar({ scopeId }: { scopeId: number }) {
  const totals = useScopeCategories(scopeId);
  if (!totals || totals.length === 0) return null;
  const rest = totals.slice(LEGEND_CATEGORIES).reduce((s, t) => s + t.bytes, 0);
  return (
    <div className="category-bar-wrap">
      <div className="category-bar" role="img" aria-label="Categories in this folder">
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
      </div>
    </div>
  );
}

function ListTree({ scope, scopePages }: { scope: DetailsResponse; scopePages: ChildPages }) {
  const { state, actions } = useShell();
  const basket = useBasket();
  const { rows, expanded, loading, toggle, showMore } = useListTree(scope.id, scopePages);

  if (rows.length === 0) return <div className="list-empty">No child items in this folder.</div>;
  return (
    <div className="list-rows" role="tree" aria-label={scope.name || scope.path}>
      {rows.map((row) => {
        const guides = Array.from({ length: row.depth }, (_, i) => (
          <span key={i} className="list-guide" style={{ left: GUIDE + LEVEL * i }} />
        ));
        if (row.kind === 'more') {
          return (
            <div key={`more-${row.parentId}`} className="list-row more-row" style={{ paddingLeft: INDENT + LEVEL * row.depth }}>
              {guides}
              <button
                type="button"
                className="btn ghost small"
                onClick={() => showMore(row.parentId)}
              >
                Show 20 more
              </button>
            </div>
          );
        }
        const { entry, depth } = row;
        const openable = isOpenableFolder(entry);
        const isOpen = expanded.has(entry.id);
        const colour = SAFETY[entryClass(state.safetyIndex, entry)].colour;
        const name = shownName(entry.name);
        const share = scope.subtree_bytes > 0 ? (entry.subtree_bytes / scope.subtree_bytes) * 100 : 0;
        const act = (e: MouseEvent, run: () => void) => {
          e.stopPropagation();
          run();
        };
        const onKey = (e: KeyboardEvent) => {
          if (e.key !== 'Enter' || e.target !== e.currentTarget) return;
          e.preventDefault();
          toggle(entry);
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
              {loading.has(entry.id) && <span className="list-loading"> · loading…</span>}
            </span>
            <span className="list-bar">
              <span style={{ width: `${listBarPercent(entry.subtree_bytes, scope.subtree_bytes)}%`, background: colour }} />
            </span>
            <span className="list-actions">
              {openable && (
                <button type="button" onClick={(e) => act(e, () => actions.drill(entry.id))} onDoubleClick={(e) => e.stopPropagation()}>
                  Open
                </button>
              )}
              <button type="button" onClick={(e) => act(e, () => actions.reveal(entry.id))} onDoubleClick={(e) => e.stopPropagation()}>
                Reveal
              </button>
              <button type="button" onClick={(e) => act(e, () => basket.add(entry.id))} onDoubleClick={(e) => e.stopPropagation()}>
                + Basket
              </button>
            </span>
            <span className="list-size">{formatBytes(entry.subtree_bytes)}</span>
            <span className="list-share">{formatShare(share)}</span>
          </div>
        );
      })}
    </div>
  );
}

export function ListView() {
  const { state } = useShell();
  const scope = state.stack[state.stack.length - 1] ?? null;
  const children = state.scopeChildren;
  return (
    <section className="list-view" aria-label="List view">
      <header className="list-header">
        <div className="list-title">
          <h2>{scope?.name || scope?.path || 'Scan results'}</h2>
          {children && <span className="list-count">{plural(children.total, 'item', 'items')}</span>}
        </div>
        <div className="list-captions">
          <span>Size</span>
          <span title="share of this scope">Share</span>
        </div>
      </header>
      {scope && <CategoryBar key={`categories-${scope.id}`} scopeId={scope.id} />}
      {children === null || !scope ? (
        <div className="list-empty">Loading folder contents...</div>
      ) : (
        <ListTree key={`rows-${scope.id}`} scope={scope} scopePages={children} />
      )}
    </section>
  );
}
