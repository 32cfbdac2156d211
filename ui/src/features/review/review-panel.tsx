// The Review panel: the cleanup candidates by group and everything staged from the Map and List,
// ticked through the deletion basket and moved to the Trash in one batch. After a commit that
// moved something it becomes the victory view.
import { useMemo, useState } from 'react';
import { useDialogFocus } from '../../components/use-dialog-focus';
import { basketCoverage, blockedCount, candidateKinds, rowBadges, rowLocation, rowName, warningCount } from './basket';
import { CLEANUP_BADGES, formatBytes, groupTexts, shownName, TAGLINE, trashName } from '../../lib/format';
import { useShell } from '../../lib/shell-state';
import { treeDrive } from '../../lib/tree-root';
import type { BasketItem, CleanupGroup, CommitReport } from '../../types/records';
import {
  barPercent,
  commitButtonText,
  commitEffectText,
  driveFigures,
  headText,
  itemsText,
  reportBox,
  reviewGroups,
  stripCounts,
  stripText,
  victoryTexts,
} from './review-texts';
import { useReview } from './use-review-state';
import './review-panel.css';
import { wordsFor } from '../../lib/words';

const GROUP_ROWS = 5;

interface RowProps {
  nodeId: number;
  path: string;
  name: string;
  bytes: number;
  item: BasketItem | undefined;
  covered: boolean;
  busy: boolean;
}

function Row({ nodeId, path, name, bytes, item, covered, busy }: RowProps) {
  const review = useReview();
  const blocked = item !== undefined && item.guard !== 'allowed';
  const checked = item !== undefined && item.selected && item.guard === 'allowed';
  return (
    <li className={`review-row${blocked ? ' is-blocked' : ''}`}>
      <input
        type="checkbox"
        checked={checked}
        disabled={busy || blocked}
        aria-label={`select ${path}`}
        onChange={(e) => (item ? review.toggleItem(item.id, e.target.checked) : review.stageOne(nodeId))}
      />
      <div className="review-row-text" title={path}>
        <span className="review-row-name" title={name}>
          {shownName(name)}
        </span>
        <span className="review-row-location">{rowLocation(path)}</span>
        {blocked && item.guard_reason !== '' && (
          <span className="review-row-reason" title={item.guard_reason}>
            {item.guard_reason}
          </span>
        )}
      </div>
      <div className="review-badges">
        {rowBadges(path, item, covered).map((b) => (
          <span key={b.text} className={`review-badge ${b.tone}`}>
            {b.text}
          </span>
        ))}
      </div>
      <span className={`review-row-size${covered ? ' is-included' : ''}`}>
        {covered ? 'included' : formatBytes(bytes)}
      </span>
    </li>
  );
}

interface GroupProps {
  group: CleanupGroup;
  byNode: Map<number, BasketItem>;
  coveredBy: Map<number, number>;
  busy: boolean;
}

function GroupSection({ group, byNode, coveredBy, busy }: GroupProps) {
  const { state } = useShell();
  const review = useReview();
  const [expanded, setExpanded] = useState(false);
  const info = groupTexts(group.kind, wordsFor(state.runtime?.platform));
  const badge = CLEANUP_BADGES[group.badge];
  const checkFirst = group.badge === 'check_first';
  const allStaged = group.items.length > 0 && group.items.every((c) => byNode.has(c.id));
  const shown = expanded ? group.items : group.items.slice(0, GROUP_ROWS);
  return (
    <section className="review-section" aria-label={info.label}>
      <header className="review-section-head">
        <div className="review-section-title">
          <h3>{info.label}</h3>
          <span className="review-section-meta">
            {formatBytes(group.total_bytes)} · {itemsText(group.item_count)}
          </span>
          {badge && (
            <span className="review-group-badge" style={{ color: badge.colour, borderColor: badge.colour }}>
              {badge.label}
            </span>
          )}
        </div>
        <button
          type="button"
          className="btn small"
          disabled={allStaged || busy}
          title={checkFirst ? 'Stages unchecked — opt each item in yourself' : 'Stage every item in this group'}
          onClick={() =>
            review.stageGroup(
              group.items.map((c) => c.id),
              !checkFirst,
            )
          }
        >
          {allStaged ? 'Staged' : 'Stage all'}
        </button>
      </header>
      <ul className="review-rows">
        {shown.map((c) => {
          const item = byNode.get(c.id);
          return (
            <Row
              key={c.id}
              nodeId={c.id}
              path={c.path}
              name={c.name || rowName(c.path)}
              bytes={c.bytes}
              item={item}
              covered={item !== undefined && coveredBy.has(item.id)}
              busy={busy}
            />
          );
        })}
      </ul>
      {group.items.length > GROUP_ROWS && (
        <button type="button" className="link-button review-more" onClick={() => setExpanded((e) => !e)}>
          {expanded ? 'Show fewer' : `Show all ${group.items.length} ›`}
        </button>
      )}
    </section>
  );
}

function ReportBoxView({ report }: { report: CommitReport }) {
  const review = useReview();
  const box = reportBox(report);
  return (
    <div className={`review-report ${box.tone}`} aria-live="polite">
      <strong>{box.title}</strong>
      <span className="mono">{box.counts}</span>
      {box.failures.map((line) => (
        <span key={line} className="review-report-line">
          {line}
        </span>
      ))}
      {box.noBackend && <span className="review-report-line">no trash backend available; nothing was deleted</span>}
      {box.canOpenTrash && (
        <button type="button" className="btn small" onClick={review.openTrash}>
          Open Trash
        </button>
      )}
    </div>
  );
}

function Bar({ label, bytes, capacity }: { label: string; bytes: number; capacity: number }) {
  return (
    <div className="victory-bar">
      <div className="victory-bar-head">
        <span className="victory-bar-label">{label}</span>
        <span>{formatBytes(bytes)}</span>
      </div>
      <div className="victory-bar-track">
        <div className="victory-bar-fill" style={{ width: `${barPercent(bytes, capacity)}%` }} />
      </div>
    </div>
  );
}

/** A heading and its lines, for what a commit could not do. */
function LinesBox({ head, lines, className = '' }: { head: string; lines: string[]; className?: string }) {
  return (
    <div className={`victory-failed ${className}`.trim()}>
      <strong>{head}</strong>
      {lines.map((line) => (
        <span key={line}>{line}</span>
      ))}
    </div>
  );
}

function VictoryView({ report, trash }: { report: CommitReport; trash: string }) {
  const { state } = useShell();
  const review = useReview();
  const dialog = useDialogFocus<HTMLDivElement>(review.closeReview);
  const victory = review.victory;
  if (!victory) return null;
  const texts = victoryTexts(victory.freed, report, trash);
  const { used, capacity } = driveFigures(treeDrive(state.summary, state.scanRoots, state.scanRootText));
  return (
    <div
      ref={dialog}
      className="modal review-modal victory"
      role="dialog"
      aria-modal="true"
      aria-label="Cleanup finished"
      tabIndex={-1}
    >
      <div className="victory-check" aria-hidden="true">
        ✓
      </div>
      <h2 className="victory-heading">{texts.heading}</h2>
      <p className="victory-body">{texts.body}</p>
      {texts.measured && <p className="victory-body victory-measured">{texts.measured}</p>}
      {texts.sharedNote && <p className="victory-body victory-shared">{texts.sharedNote}</p>}
      {used !== null && capacity !== null && capacity > 0 && (
        <div className="victory-bars">
          <Bar label="BEFORE" bytes={used} capacity={capacity} />
          <Bar label="AFTER EMPTYING" bytes={Math.max(0, used - victory.freed)} capacity={capacity} />
        </div>
      )}
      {texts.failedHead && <LinesBox head={texts.failedHead} lines={texts.failed} />}
      {texts.heldHead && <LinesBox head={texts.heldHead} lines={texts.held} className="victory-held" />}
      <div className="victory-actions">
        <button type="button" className="btn" onClick={review.openTrash}>
          Open {trash}
        </button>
        <button type="button" className="btn primary" onClick={review.rescanFromVictory}>
          Rescan to prove it
        </button>
      </div>
      <p className="victory-tagline">{TAGLINE}</p>
      {victory.groups.length > 0 && (
        <div className="victory-chips">
          {victory.groups.slice(0, 4).map((g) => (
            <span key={g.label} className="victory-chip">
              {g.label} {formatBytes(g.bytes)}
            </span>
          ))}
        </div>
      )}
      <button type="button" className="btn ghost victory-done" onClick={review.closeReview}>
        Done
      </button>
    </div>
  );
}

export function ReviewPanel() {
  const { state } = useShell();
  const review = useReview();
  const { items, commitReport, commitBusy: busy, movedPaths } = review;
  const { cleanupReport } = state;
  const trash = trashName(state.runtime?.platform);
  const coverage = useMemo(() => basketCoverage(items), [items]);
  const byNode = useMemo(() => new Map(items.map((i) => [i.node_id, i])), [items]);
  const candidates = useMemo(() => candidateKinds(cleanupReport), [cleanupReport]);
  const groups = reviewGroups(cleanupReport, movedPaths);
  const staged = items.filter((i) => !candidates.has(i.node_id));
  const stagedBytes = staged.reduce((sum, i) => sum + i.bytes, 0);
  const effective = coverage.effective.length;
  const { closeReview } = review;
  const dialog = useDialogFocus<HTMLDivElement>(busy ? null : closeReview);

  const victory = commitReport !== null && commitReport.trashed > 0 && review.victory !== null;
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && closeReview()}>
      {victory && commitReport ? (
        <VictoryView report={commitReport} trash={trash} />
      ) : (
        <div
          ref={dialog}
          className="modal review-modal"
          role="dialog"
          aria-modal="true"
          aria-label="Review cleanup"
          tabIndex={-1}
        >
          <header className="review-head">
            <div>
              <h2 className="modal-title">Review cleanup</h2>
              <p className="review-sub">{headText(cleanupReport, trash, movedPaths)}</p>
            </div>
            <div className="review-head-actions">
              <button
                type="button"
                className="btn small"
                disabled={items.length === 0 || busy}
                onClick={review.clearBasket}
              >
                Clear all
              </button>
              <button type="button" className="btn small" onClick={closeReview}>
                Close
              </button>
            </div>
          </header>
          <div className={`review-checked${effective > 0 ? ' is-active' : ''}`}>
            <span>{stripText(effective, coverage.reclaim, trash)}</span>
            <span className="review-checked-counts">{stripCounts(warningCount(items), blockedCount(items))}</span>
          </div>
          <div className="review-body">
            {commitReport && <ReportBoxView report={commitReport} />}
            {staged.length > 0 && (
              <section className="review-section" aria-label="Staged from Map & List">
                <header className="review-section-head">
                  <div className="review-section-title">
                    <h3>Staged from Map &amp; List</h3>
                    <span className="review-section-meta">
                      {formatBytes(stagedBytes)} · {itemsText(staged.length)}
                    </span>
                  </div>
                  <button
                    type="button"
                    className="btn small"
                    disabled={busy}
                    onClick={() => review.removeItems(staged.map((i) => i.id))}
                  >
                    Unstage all
                  </button>
                </header>
                <ul className="review-rows">
                  {staged.map((i) => (
                    <Row
                      key={i.id}
                      nodeId={i.node_id}
                      path={i.path}
                      name={rowName(i.path)}
                      bytes={i.bytes}
                      item={i}
                      covered={coverage.coveredBy.has(i.id)}
                      busy={busy}
                    />
                  ))}
                </ul>
              </section>
            )}
            {groups.map((g) => (
              <GroupSection key={g.kind} group={g} byNode={byNode} coveredBy={coverage.coveredBy} busy={busy} />
            ))}
            {groups.length === 0 && staged.length === 0 && (
              <p className="review-empty">Nothing to review — this scan found no obvious candidates.</p>
            )}
          </div>
          <footer className="review-commit">
            <div className="review-commit-text">
              <span className="kicker">WHAT THIS DOES</span>
              <span className="review-commit-free">{commitEffectText(coverage.reclaim, trash)}</span>
              <span className="review-commit-note">
                Recoverable from the {trash} until you empty it · protected paths are always blocked
              </span>
            </div>
            <div className="review-commit-actions">
              <button type="button" className="btn" disabled={busy} onClick={closeReview}>
                Cancel
              </button>
              <button type="button" className="btn primary" disabled={busy || effective === 0} onClick={review.commit}>
                {commitButtonText(busy, effective, coverage.reclaim, trash)}
              </button>
            </div>
          </footer>
        </div>
      )}
    </div>
  );
}
