// The Review panel's sentences, built from the basket, the cleanup report and the last commit
// report, so the panel only lays them out.
//
//   stripText(2, 5_000_000, 'Trash')   // "2 items checked · 5.0 MB will move to Trash"
//   reportLines(report).held           // " · held 3"
import { rowName } from './basket';
import { formatBytes, formatCount, plural } from '../../lib/format';
import type { CleanupGroup, CleanupReport, CommitReport, FreeSpaceChange, ScanRoot } from '../../types/records';

/** True when `path` is one of `moved` or lies inside one of them. */
export function wasMoved(path: string, moved: readonly string[]): boolean {
  return moved.some((m) => path === m || path.startsWith(m.endsWith('/') ? m : `${m}/`));
}

/**
 * The groups the panel lists: every group but the Trash, in report order, without the candidates
 * already moved to the Trash, and only those with something left in them.
 */
export function reviewGroups(report: CleanupReport | null, moved: readonly string[] = []): CleanupGroup[] {
  return (report?.groups ?? [])
    .filter((g) => g.kind !== 'trash')
    .map((g) => {
      if (moved.length === 0) return g;
      const items = g.items.filter((c) => !wasMoved(c.path, moved));
      return { ...g, items, total_bytes: items.reduce((sum, c) => sum + c.bytes, 0) };
    })
    .filter((g) => g.total_bytes > 0);
}

export function headText(report: CleanupReport | null, trash: string, moved: readonly string[] = []): string {
  if (!report) return 'scanning for candidates...';
  const groups = reviewGroups(report, moved);
  const total = groups.reduce((sum, g) => sum + g.total_bytes, 0);
  const n = groups.length;
  return `${formatBytes(total)} found across ${plural(n, 'group', 'groups')} · everything below goes to the ${trash}, not deleted`;
}

export function stripText(effective: number, reclaim: number, trash: string): string {
  if (effective === 0) return 'Nothing checked yet — tick items below to stage them';
  return `${plural(effective, 'item', 'items')} checked · ${formatBytes(reclaim)} will move to ${trash}`;
}

export function stripCounts(warnings: number, blocked: number): string {
  return `${plural(warnings, 'warning', 'warnings')} · ${formatCount(blocked)} blocked`;
}

export const itemsText = (n: number) => plural(n, 'item', 'items');

export interface DriveFigures {
  used: number | null;
  capacity: number | null;
  free: number | null;
}

/** Used, capacity and free bytes of the drive the tree on show covers; all unknown for a folder scan. */
export function driveFigures(root: ScanRoot | null): DriveFigures {
  return { used: root?.used_bytes ?? null, capacity: root?.total_bytes ?? null, free: root?.available_bytes ?? null };
}

/** What the commit does, without a promise of free space: a move to the Trash frees nothing yet. */
export function commitEffectText(reclaim: number, trash: string): string {
  return `Moves ${formatBytes(reclaim)} to the ${trash}; the space is freed when the ${trash} is emptied`;
}

/** A signed byte change: "+1.2 GB", "−3.0 MB", "no change". */
function changeText(bytes: number): string {
  if (bytes === 0) return 'no change';
  return `${bytes > 0 ? '+' : '−'}${formatBytes(Math.abs(bytes))}`;
}

/**
 * The free space the commit measured, before and after, over the file systems it moved items on;
 * null when none could be measured both times.
 */
export function measuredSpaceText(changes: readonly FreeSpaceChange[]): string | null {
  const measured = changes.filter((c) => c.available_before !== null && c.available_after !== null);
  if (measured.length === 0) return null;
  const before = measured.reduce((sum, c) => sum + (c.available_before ?? 0), 0);
  const after = measured.reduce((sum, c) => sum + (c.available_after ?? 0), 0);
  const where = measured.length === 1 ? 'Free space' : `Free space on ${formatCount(measured.length)} drives`;
  return `${where}, measured before and after the move: ${formatBytes(before)} → ${formatBytes(after)} (${changeText(after - before)})`;
}

export function commitButtonText(busy: boolean, effective: number, reclaim: number, trash: string): string {
  if (busy) return `Moving to ${trash}...`;
  return effective === 0 ? `Move to ${trash}` : `Move ${formatBytes(reclaim)} to ${trash}`;
}

export interface ReportBox {
  tone: 'ok' | 'warn';
  title: string;
  counts: string;
  failures: string[];
  noBackend: boolean;
  canOpenTrash: boolean;
}

const messageOrUnknown = (message: string) => message || 'unknown error';

/** Items the commit tried and could not move, or found changed since they were added. */
const notMoved = (report: CommitReport) =>
  report.items.filter((r) => r.status === 'trash_failed' || r.status === 'skipped_changed');

/** The box that sums up the last commit. */
export function reportBox(report: CommitReport): ReportBox {
  const held = report.skipped_guard + report.skipped_unselected + report.preflight_blocked + report.skipped_changed;
  let counts = `attempted ${formatCount(report.attempted)}`;
  if (held > 0) counts += ` · held ${formatCount(held)}`;
  if (report.trash_failed > 0) counts += ` · failed ${formatCount(report.trash_failed)}`;
  return {
    tone:
      report.trashed === 0 || report.trash_failed > 0 || report.preflight_blocked > 0 || report.skipped_changed > 0
        ? 'warn'
        : 'ok',
    title: report.trashed > 0 ? `${plural(report.trashed, 'item', 'items')} moved to trash` : 'No items moved',
    counts,
    failures: notMoved(report)
      .slice(0, 3)
      .map((r) => `Couldn't move ${rowName(r.path)}: ${messageOrUnknown(r.message)}`),
    noBackend: !report.trash_backend_available && report.attempted > 0 && report.trash_failed === 0,
    canOpenTrash: report.trashed > 0,
  };
}

export interface VictoryTexts {
  heading: string;
  body: string;
  failedHead: string | null;
  failed: string[];
  heldHead: string | null;
  /** Every item the guard held back, with why. */
  held: string[];
  /** The part of the moved bytes that emptying the Trash cannot free; null when there is none. */
  sharedNote: string | null;
  /** The free space measured before and after the commit; null when it could not be measured. */
  measured: string | null;
}

/** Why the guard held an item back, from its report line ("guard=protected: already in the Trash"). */
export function heldReason(message: string): string {
  if (message === 'guard=missing') return 'no longer there';
  if (message.startsWith('guard=protected')) {
    const why = message.slice('guard=protected'.length).replace(/^: /, '');
    return why ? `protected — ${why}` : 'protected';
  }
  return messageOrUnknown(message);
}

export function victoryTexts(freed: number, report: CommitReport, trash: string): VictoryTexts {
  const moved = report.trashed;
  const failures = notMoved(report);
  const held = report.items.filter((r) => r.status === 'skipped_guard' || r.status === 'preflight_blocked');
  return {
    heading: `${formatBytes(freed)} is in the ${trash}`,
    body: `${plural(moved, 'item', 'items')} moved. The space is freed when you empty the ${trash} in your file manager — everything stays recoverable until you do.`,
    measured: measuredSpaceText(report.free_space),
    failedHead: failures.length > 0 ? `${plural(failures.length, 'item', 'items')} couldn't move:` : null,
    failed: failures.slice(0, 3).map((r) => `${rowName(r.path)} — ${messageOrUnknown(r.message)}`),
    heldHead: held.length > 0 ? `${plural(held.length, 'item', 'items')} held back:` : null,
    held: held.map((r) => `${rowName(r.path)} — ${heldReason(r.message)}`),
    sharedNote:
      report.shared_link_bytes > 0
        ? `${formatBytes(report.shared_link_bytes)} of it is files with other hard links: emptying the ${trash} frees none of that while the other links remain.`
        : null,
  };
}

/** Share of the capacity as a bar width in percent, 0 to 100. */
export function barPercent(bytes: number, capacity: number): number {
  if (!(capacity > 0)) return 0;
  return Math.min(100, Math.max(0, (bytes / capacity) * 100));
}
