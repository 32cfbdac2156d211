// The toolbar's search field and its list of results. Ctrl+F or "/" anywhere focuses the field
// (the window's key handling finds it by SEARCH_FIELD_ID); Escape closes the list; up and down move
// through the results and Enter chooses one, which shows it selected in the Map or the List.
import { useRef, useState, type KeyboardEvent } from 'react';
import { CopyPathButton } from '../../components/copy-path-button';
import { categoryColour, formatBytes, formatCount } from '../../lib/format';
import { useShell } from '../../lib/shell-state';
import type { SearchHit } from '../../types/records';
import { useSearchState } from './use-search-state';
import './search-box.css';

export const SEARCH_FIELD_ID = 'search-field';

function ResultRow({ hit, active, onChoose }: { hit: SearchHit; active: boolean; onChoose(): void }) {
  return (
    <div
      className={`search-hit${active ? ' active' : ''}`}
      role="option"
      aria-selected={active}
      aria-label={hit.name}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onChoose}
    >
      <span className="dot" style={{ background: categoryColour(hit.category) }} />
      <span className="search-hit-text">
        <span className="search-hit-name">
          {hit.name || '(unnamed)'}
          {hit.kind === 'dir' ? '/' : ''}
        </span>
        <span className="search-hit-path">{hit.path}</span>
      </span>
      <span className="search-hit-size">{formatBytes(hit.bytes)}</span>
      <CopyPathButton className="search-copy" path={hit.path} />
    </div>
  );
}

export function SearchBox() {
  const { state, actions } = useShell();
  const { text, setText, found, error } = useSearchState(state.treeKey);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const hits = found?.items ?? [];

  const choose = (hit: SearchHit) => {
    actions.openFile(hit.id, state.viewMode === 'map' ? 'map' : 'list');
    setOpen(false);
    field.current?.blur();
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      setOpen(false);
      field.current?.blur();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (hits.length > 0) setActive((a) => (a + (e.key === 'ArrowDown' ? 1 : hits.length - 1)) % hits.length);
    } else if (e.key === 'Enter') {
      const hit = hits[active];
      if (hit) choose(hit);
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const more = found ? found.total_matches - hits.length : 0;
  return (
    <div className="search-box" data-no-drag>
      <input
        ref={field}
        id={SEARCH_FIELD_ID}
        type="search"
        role="combobox"
        aria-expanded={open && text.trim() !== ''}
        aria-controls="search-results"
        aria-label="Search names"
        placeholder="Search names  ( / )"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setActive(0);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onKeyDown={onKey}
      />
      {open && text.trim() !== '' && (
        <div className="search-results" id="search-results" role="listbox" aria-label="Search results">
          {error && <div className="search-note">{error}</div>}
          {!error && !found && <div className="search-note">Searching…</div>}
          {found && hits.length === 0 && <div className="search-note">No names contain “{text.trim()}”.</div>}
          {hits.map((hit, i) => (
            <ResultRow key={hit.id} hit={hit} active={i === active} onChoose={() => choose(hit)} />
          ))}
          {more > 0 && <div className="search-note">{formatCount(more)} smaller matches not shown</div>}
        </div>
      )}
    </div>
  );
}
