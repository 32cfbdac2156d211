// The map rail: how much the cleanup checks found (the same figure as Home's headline), per group,
// the drive's largest categories and the legend of the tile colours.
import {
  CATEGORIES,
  CATEGORY_ORDER,
  categoryColour,
  CLEANUP_GROUPS,
  formatBytes,
  formatCount,
  groupTexts,
  SAFETY,
  trashName,
  type SafetyClass,
} from '../../lib/format';
import { reclaimable, reclaimableSplit } from '../../lib/safety';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { useMap, type DetailDrawn, type MapMode } from './use-map-state';

const RAIL_CATEGORIES = 6;
const LEGEND: readonly SafetyClass[] = ['cleanable', 'check_first', 'system', 'neutral'];
const MODES: { mode: MapMode; label: string; title: string }[] = [
  { mode: 'simple', label: 'Simple', title: 'The largest items here as tiles' },
  { mode: 'detailed', label: 'Detailed', title: 'Everything here, nested down to single files' },
];

/** How much of the scope the Detailed Map shows: items without bytes and those under its smallest
 * side are left out. */
function drawnNote(drawn: DetailDrawn, items: number): string {
  if (drawn.count >= items) return `Every item here drawn (${formatCount(drawn.count)})`;
  const side = Number(drawn.minSide.toFixed(1));
  return `${formatCount(drawn.count)} of ${formatCount(items)} items drawn; the rest are empty or under ${side} px`;
}

/** Simple or Detailed, and in the Detailed Map the outlines of what can be cleaned. */
function MapModeSwitch() {
  const { state } = useShell();
  const { mode, setMode, showCleanable, setShowCleanable, detailDrawn } = useMap();
  const scope = state.stack[state.stack.length - 1];
  const drawn = detailDrawn && scope && detailDrawn.nodeId === scope.id ? detailDrawn : null;
  return (
    <div className="rail-mode">
      <div className="rail-switch" role="radiogroup" aria-label="Map detail">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            role="radio"
            aria-checked={mode === m.mode}
            className={`rail-switch-option${mode === m.mode ? ' is-active' : ''}`}
            title={m.title}
            onClick={() => setMode(m.mode)}
          >
            {m.label}
          </button>
        ))}
      </div>
      {mode === 'detailed' && (
        <label className="rail-check">
          <input type="checkbox" checked={showCleanable} onChange={(e) => setShowCleanable(e.target.checked)} />
          Show what can be cleaned
        </label>
      )}
      {mode === 'detailed' && drawn && scope && (
        <div className="rail-note">{drawnNote(drawn, scope.subtree_files + scope.subtree_dirs)}</div>
      )}
    </div>
  );
}

function CategoryLegend() {
  return (
    <div className="rail-legend">
      {CATEGORY_ORDER.map((c) => (
        <span key={c} className="legend-item">
          <span className="legend-swatch" style={{ background: CATEGORIES[c].colour }} />
          {CATEGORIES[c].label}
        </span>
      ))}
    </div>
  );
}

export function MapRail() {
  const { state, actions } = useShell();
  const { rootCategoryTotals, mode } = useMap();
  const report = state.cleanupReport;
  const reclaim = reclaimable(report);
  const split = reclaimableSplit(reclaim);
  const trash = trashName(state.runtime?.platform);
  const words = wordsFor(state.runtime?.platform);
  const categories = (rootCategoryTotals?.totals ?? [])
    .filter((t) => t.bytes > 0)
    .sort((a, b) => b.bytes - a.bytes)
    .slice(0, RAIL_CATEGORIES);
  return (
    <aside className="map-rail" aria-label="Reclaimable space">
      <MapModeSwitch />
      <div className="rail-kicker">RECLAIMABLE</div>
      <div className="rail-total">{report ? formatBytes(reclaim.total) : '…'}</div>
      {split && <div className="rail-split">{split}</div>}
      <button type="button" className="btn money rail-review" onClick={actions.openReview}>
        Review all
      </button>
      <div className="rail-groups">
        {reclaim.groups
          .filter((g) => g.kind in CLEANUP_GROUPS)
          .map((g) => (
            <div key={g.kind} className="rail-row">
              <span>{groupTexts(g.kind, words).label}</span>
              <span className="rail-size">{formatBytes(g.total_bytes)}</span>
            </div>
          ))}
        {reclaim.trash > 0 && (
          <div className="rail-row rail-trash" title={`Already deleted: emptying the ${trash} frees it`}>
            <span>Already in the {trash}</span>
            <span className="rail-size">{formatBytes(reclaim.trash)}</span>
          </div>
        )}
      </div>
      {categories.length > 0 && (
        <>
          <div className="rail-kicker">CATEGORIES</div>
          {categories.map((t) => (
            <div key={t.category} className="rail-row">
              <span>
                <span className="dot" style={{ background: categoryColour(t.category) }} />
                {CATEGORIES[t.category]?.label ?? t.category}
              </span>
              <span className="rail-size">{formatBytes(t.bytes)}</span>
            </div>
          ))}
        </>
      )}
      {mode === 'detailed' ? (
        <CategoryLegend />
      ) : (
        <div className="rail-legend">
          {LEGEND.map((cls) => (
            <span key={cls} className="legend-item">
              <span className="legend-swatch" style={{ background: SAFETY[cls].colour }} />
              {SAFETY[cls].legend}
            </span>
          ))}
        </div>
      )}
    </aside>
  );
}
