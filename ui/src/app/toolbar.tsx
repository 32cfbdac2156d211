// The top bar of the result views: what is scanned (with the drive menu), rescans, and the
// Snapshot and Basket panels.
import { useEffect, useRef, useState } from 'react';
import { useReview } from '../features/review';
import { capacityText, displayName } from '../features/scan';
import { SearchBox } from '../features/search';
import { useSnapshots } from '../features/snapshots';
import { useBasket, useShell } from '../lib/shell-state';
import { wordsFor, type PlatformWords } from '../lib/words';
import type { ScanRoot, TreeSummary } from '../types/records';

/** The chip's name for the scan target: the backend's name when it is the tree on show, else the
 * listed drive's label, else the folder's last component. */
function chipLabelOf(text: string, summary: TreeSummary | null, roots: readonly ScanRoot[], words: PlatformWords) {
  if (summary?.root_path && summary.root_name && summary.root_path === text) return summary.root_name;
  return roots.find((r) => r.path === text)?.label ?? displayName(text, roots, words);
}

export function Toolbar() {
  const { state, actions } = useShell();
  const { toggleReview } = useReview();
  const basketCount = useBasket().count;
  const { slots } = useSnapshots();
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const text = state.scanRootText;
  const chipLabel = chipLabelOf(text, state.summary, state.scanRoots, wordsFor(state.runtime?.platform));
  const loadedSlots = [slots?.before, slots?.after].filter(Boolean).length;

  useEffect(() => {
    if (!menuOpen) return;
    const close = (e: MouseEvent) => {
      if (menu.current && e.target instanceof Node && !menu.current.contains(e.target)) setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        setMenuOpen(false);
      }
    };
    document.addEventListener('mousedown', close);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [menuOpen]);

  return (
    <header className="toolbar" data-drag-region>
      <div className="root-chip-wrap" ref={menu}>
        <button
          type="button"
          className="root-chip"
          title={text}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((o) => !o)}
        >
          <span className="root-chip-label">{chipLabel}</span>
          <span className="root-chip-caret" aria-hidden="true">
            {text.trim() ? 'v' : '+'}
          </span>
        </button>
        {menuOpen && (
          <div className="root-menu" role="menu">
            {state.scanRoots.map((root) => (
              <button
                type="button"
                role="menuitem"
                key={root.id}
                className={`root-menu-item${root.path === text ? ' is-current' : ''}`}
                onClick={() => {
                  actions.setScanRootText(root.path);
                  setMenuOpen(false);
                }}
              >
                <span className="root-menu-label">{root.label}</span>
                <span className="root-menu-sub">{capacityText(root)}</span>
              </button>
            ))}
            <button
              type="button"
              role="menuitem"
              className="root-menu-item folder"
              onClick={() => {
                setMenuOpen(false);
                actions.pickFolder();
              }}
            >
              <span className="root-menu-label">Scan a folder...</span>
              <span className="root-menu-sub">Choose any local folder</span>
            </button>
          </div>
        )}
      </div>
      <button type="button" className="btn primary" disabled={!text.trim()} onClick={actions.scanCurrentRoot}>
        {text === state.summary?.root_path
          ? 'Rescan'
          : state.scanRoots.some((r) => r.path === text)
            ? 'Scan drive'
            : 'Scan folder'}
      </button>
      {state.sizesChanged && !state.scanning && (
        <button
          type="button"
          className="btn hint"
          title="Items were moved to the Trash; the map still shows pre-cleanup sizes."
          onClick={actions.rescan}
        >
          Sizes changed — rescan
        </button>
      )}
      <div className="toolbar-spacer" />
      <SearchBox />
      <button
        type="button"
        className={`btn${state.panel === 'snapshots' ? ' is-active' : ''}`}
        aria-pressed={state.panel === 'snapshots'}
        onClick={actions.toggleSnapshots}
      >
        {loadedSlots > 0 ? `Snapshot ${loadedSlots}/2` : 'Snapshot'}
      </button>
      <button
        type="button"
        className={`btn${state.panel === 'review' ? ' is-active' : ''}`}
        aria-pressed={state.panel === 'review'}
        onClick={toggleReview}
      >
        Basket
        {basketCount > 0 && <span className="count-chip">{basketCount}</span>}
      </button>
    </header>
  );
}
