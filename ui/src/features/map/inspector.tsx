// The details inspector under the map tiles: what the selected node (else the current scope) is,
// its biggest entries, the children the map folded away, and what can be done with it.
import { CopyPathButton } from '../../components/copy-path-button';
import { FolderHistoryLine } from '../../components/folder-history-line';
import { formatBytes, formatCount, formatDate, formatShare, SAFETY, safetyBadge, shownName } from '../../lib/format';
import { cleanableInside, entryClass, safetyClass } from '../../lib/safety';
import { useBasket, useShell } from '../../lib/shell-state';
import { CLEANABLE_CHIP_BYTES, foldedChildren, smallerItemsLabel } from './map-layout';
import { wordsFor } from '../../lib/words';
import { shownBytes, useSizeMode } from '../../lib/size-mode';
import { useBiggestInside, useMap } from './use-map-state';

const ALSO_ROWS = 4;

export function Inspector() {
  const { state, actions } = useShell();
  const basket = useBasket();
  const { slice } = useMap();
  const scope = state.stack[state.stack.length - 1] ?? null;
  const node = state.selected ?? scope;
  const sizes = useSizeMode().mode;
  const biggest = useBiggestInside(node, sizes);
  if (!node) {
    return (
      <aside className="inspector empty" aria-label="Details">
        Click any tile to see what it is, what's inside, and what you can do about it.
      </aside>
    );
  }

  const cls = safetyClass(state.safetyIndex, node.id, node.category);
  const safety = SAFETY[cls];
  const inside = cleanableInside(state.safetyIndex, node.path);
  const rootBytes = state.summary
    ? shownBytes({ subtree_bytes: state.summary.root_bytes, apparent_bytes: state.summary.apparent_bytes }, sizes)
    : 0;
  const nodeBytes = shownBytes(node, sizes);
  const openInList = (id: number) => {
    actions.drill(id);
    actions.setView('list');
  };
  const folded =
    slice && scope && slice.node_id === scope.id && state.scopeChildren
      ? foldedChildren(state.scopeChildren.entries, slice.rects)
      : [];
  const foldedRest = folded.slice(ALSO_ROWS);

  return (
    <aside className="inspector" aria-label="Details">
      <div className="insp-main">
        <div className="insp-head">
          <span className="insp-swatch" style={{ background: safety.colour }} />
          <div className="insp-title">
            <div className="insp-name" title={node.name || node.path}>
              {node.name ? shownName(node.name) : node.path}
            </div>
            <div className="insp-path" title={node.path}>
              {node.path}
            </div>
          </div>
        </div>
        <div className="insp-badges">
          <span className="insp-badge" style={{ color: safety.badgeText ?? safety.colour, borderColor: safety.colour }}>
            {safetyBadge(cls, wordsFor(state.runtime?.platform))}
          </span>
          {cls !== 'cleanable' && inside >= CLEANABLE_CHIP_BYTES && (
            <button type="button" className="insp-badge money" onClick={actions.openReview}>
              {formatBytes(inside)} CLEANABLE
            </button>
          )}
        </div>
        <dl className="insp-figures">
          <div>
            <dt>{sizes === 'apparent' ? 'APPARENT SIZE' : 'SIZE'}</dt>
            <dd>{formatBytes(nodeBytes)}</dd>
          </div>
          <div>
            <dt>FILES</dt>
            <dd>{formatCount(node.subtree_files)}</dd>
          </div>
          <div>
            <dt>FOLDERS</dt>
            <dd>{formatCount(node.subtree_dirs)}</dd>
          </div>
          <div>
            <dt>SHARE OF SCAN</dt>
            <dd>{formatShare(rootBytes > 0 ? (nodeBytes / rootBytes) * 100 : 0)}</dd>
          </div>
          <div>
            <dt>LAST CHANGED</dt>
            <dd>{formatDate(node.mtime_unix_secs)}</dd>
          </div>
        </dl>
        <FolderHistoryLine nodeId={node.id} isFolder={node.kind === 'dir'} />
        <div className="insp-actions">
          <button type="button" className="btn small" onClick={() => openInList(node.id)}>
            Open in List
          </button>
          <button type="button" className="btn small" onClick={() => actions.reveal(node.id)}>
            {wordsFor(state.runtime?.platform).reveal}
          </button>
          <CopyPathButton className="btn small" path={node.path} />
          {cls === 'cleanable' || inside > 0 ? (
            <button type="button" className="btn small money" onClick={actions.openReview}>
              Review cleanable
            </button>
          ) : (
            <button type="button" className="btn small" onClick={() => basket.add(node.id)}>
              + Basket
            </button>
          )}
        </div>
      </div>
      <div className="insp-col">
        <h3 className="insp-caption">Biggest inside</h3>
        {biggest === null ? (
          <div className="insp-quiet">looking…</div>
        ) : biggest.length === 0 ? (
          <div className="insp-quiet">{node.kind === 'dir' ? 'nothing sizable inside' : 'this is a single file'}</div>
        ) : (
          biggest.map((c) => {
            const rowSafety = SAFETY[entryClass(state.safetyIndex, c)];
            const name = shownName(c.name);
            return (
              <button
                type="button"
                key={c.id}
                className="insp-row"
                title={`open ${c.name} in List`}
                onClick={() => openInList(c.id)}
              >
                <span className="dot" style={{ background: rowSafety.colour }} />
                <span className="insp-row-name">{name}</span>
                <span className="insp-row-size">{formatBytes(shownBytes(c, sizes))}</span>
                <span className="insp-row-note">{rowSafety.short}</span>
              </button>
            );
          })
        )}
      </div>
      {folded.length > 0 && (
        <div className="insp-col">
          <h3 className="insp-caption">ALSO AT THIS LEVEL</h3>
          {folded.slice(0, ALSO_ROWS).map((c) => {
            const name = shownName(c.name);
            return (
              <button
                type="button"
                key={c.id}
                className="insp-row"
                title={`open ${c.name} in List`}
                onClick={() => openInList(c.id)}
              >
                <span className="dot" style={{ background: SAFETY[entryClass(state.safetyIndex, c)].colour }} />
                <span className="insp-row-name">{name}</span>
                <span className="insp-row-size">{formatBytes(c.subtree_bytes)}</span>
              </button>
            );
          })}
          {foldedRest.length > 0 && (
            <button type="button" className="insp-row quiet" onClick={() => actions.setView('list')}>
              <span className="insp-row-name">{smallerItemsLabel(foldedRest.length)}</span>
              <span className="insp-row-size">{formatBytes(foldedRest.reduce((s, c) => s + c.subtree_bytes, 0))}</span>
            </button>
          )}
        </div>
      )}
    </aside>
  );
}
