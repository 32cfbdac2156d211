// The map rail: how much the cleanup checks found (the same figure as Home's headline), per group,
// the drive's largest categories and the legend of the tile colours.
import {
  CATEGORIES,
  categoryColour,
  CLEANUP_GROUPS,
  formatBytes,
  groupTexts,
  SAFETY,
  trashName,
  type SafetyClass,
} from '../../lib/format';
import { reclaimable, reclaimableSplit } from '../../lib/safety';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { useMap } from './use-map-state';

const RAIL_CATEGORIES = 6;
const LEGEND: readonly SafetyClass[] = ['cleanable', 'check_first', 'system', 'neutral'];

export function MapRail() {
  const { state, actions } = useShell();
  const { rootCategoryTotals } = useMap();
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
      <div className="rail-legend">
        {LEGEND.map((cls) => (
          <span key={cls} className="legend-item">
            <span className="legend-swatch" style={{ background: SAFETY[cls].colour }} />
            {SAFETY[cls].legend}
          </span>
        ))}
      </div>
    </aside>
  );
}
