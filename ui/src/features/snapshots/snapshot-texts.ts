// The comparison slots and the report form: the form's defaults, how many slots are loaded, and
// the status lines the Snapshots panel prints after each operation.
//
//   const form = defaultReportForm(new Date());     // scan_date "2026-12-15" (UTC)
//   savedStatus(meta)                               // "saved 1,204 nodes to /tmp/a.fls"
import type {
  ProvenanceSummary,
  Reconciliation,
  ReportMetadata,
  SlotKey,
  SnapshotMeta,
  SnapshotSlotsView,
} from '../../types/records';
import { formatBytes, plural } from '../../lib/format';

export const SLOT_KEYS: readonly SlotKey[] = ['before', 'after'];

/** The day as four-digit year, month and day joined by hyphens, taken in UTC. */
export function utcDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${String(now.getUTCFullYear()).padStart(4, '0')}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`;
}

export function defaultReportForm(now: Date): ReportMetadata {
  return {
    client_name: '',
    technician_name: '',
    company_name: '',
    scan_date: utcDate(now),
    before_label: 'Before',
    after_label: 'After',
    technician_notes: '',
  };
}

/** The six single-line fields of the form, in the order the panel lays them out. */
export const REPORT_FIELDS: readonly { key: Exclude<keyof ReportMetadata, 'technician_notes'>; label: string }[] = [
  { key: 'client_name', label: 'Client' },
  { key: 'technician_name', label: 'Technician' },
  { key: 'company_name', label: 'Company' },
  { key: 'scan_date', label: 'Scan date' },
  { key: 'before_label', label: 'Before label' },
  { key: 'after_label', label: 'After label' },
];

export const REPORT_SECTIONS: readonly string[] = [
  'Summary',
  'Top removed',
  'Category deltas',
  'Reconciliation',
  'Notes',
];

export const NOT_RECORDED = 'not recorded';

/** A wall time as "2026-12-15 09:05 UTC". */
function utcMinute(unixMs: number): string {
  const at = new Date(unixMs);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${utcDate(at)} ${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())} UTC`;
}

/**
 * One line on a slot's provenance: root, device and file system, when, how complete.
 * "root /srv · device 8:1 ext4 · 2026-12-15 09:05 UTC · complete"
 */
export function provenanceLine(p: ProvenanceSummary | null): string {
  if (p === null) return `provenance ${NOT_RECORDED} (an older snapshot or an export)`;
  const device =
    p.device === null ? `device ${NOT_RECORDED}` : `device ${p.device}${p.file_system ? ` ${p.file_system}` : ''}`;
  const when = p.started_unix_ms === null ? `time ${NOT_RECORDED}` : utcMinute(p.started_unix_ms);
  const completeness =
    p.canceled === null || p.limited === null
      ? `completeness ${NOT_RECORDED}`
      : p.canceled
        ? 'partial: stopped early'
        : p.limited
          ? 'partial: node limit reached'
          : 'complete';
  return [`root ${p.root ?? NOT_RECORDED}`, device, when, completeness].join(' · ');
}

const signedBytes = (n: number) => (n < 0 ? `−${formatBytes(-n)}` : `+${formatBytes(n)}`);

/**
 * The reconciliation's three measured figures in one line:
 * "5.00 KB left the tree · 5.00 KB moved to the Trash · free space +500 B"; a figure not recorded
 * says so.
 */
export function reconciliationHeadline(r: Reconciliation, trash: string): string {
  const moved =
    r.moved_to_trash === null
      ? `moved to the ${trash}: ${NOT_RECORDED}`
      : `${formatBytes(r.moved_to_trash)} moved to the ${trash}`;
  const free =
    r.free_space_change === null ? `free space: ${NOT_RECORDED}` : `free space ${signedBytes(r.free_space_change)}`;
  return `${formatBytes(r.left_tree)} left the tree · ${moved} · ${free}`;
}

/**
 * What still waits in the Trash: what went into a Trash inside the scanned root, else what the
 * commits' records measured: "4.00 KB still in the Trash".
 */
export function stillInTrashLine(r: Reconciliation, trash: string): string {
  if (r.into_trash_in_root !== null && r.into_trash_in_root > 0) {
    return `${formatBytes(r.into_trash_in_root)} moved to the ${trash} — empty the ${trash} to free it`;
  }
  return r.still_in_trash === null
    ? `still in the ${trash}: ${NOT_RECORDED}`
    : `${formatBytes(r.still_in_trash)} still in the ${trash} (empty it to free that space)`;
}

/** Loaded slots, 0 to 2; 0 before the slots were fetched. */
export function loadedSlotCount(slots: SnapshotSlotsView | null): number {
  return SLOT_KEYS.filter((key) => slots?.[key]).length;
}

export const savedStatus = (meta: SnapshotMeta) =>
  `saved ${plural(meta.node_count, 'node', 'nodes')} to ${meta.source}`;
export const loadedStatus = (slot: SlotKey, meta: SnapshotMeta) => `loaded ${slot} ← ${meta.source}`;
export const capturedStatus = (slot: SlotKey, meta: SnapshotMeta) =>
  `captured current tree into ${slot} (${plural(meta.node_count, 'node', 'nodes')})`;
export const clearedStatus = (slot: SlotKey) => `cleared ${slot}`;
export const reportReadyStatus = (reclaimed: number) => `report ready · reclaimed ${formatBytes(reclaimed)}`;
export const reportSavedStatus = (path: string) => `report saved to ${path}`;
export const NO_REPORT_STATUS = 'error: generate a report first';
export const pdfExportedStatus = (path: string) => `report exported to ${path}`;
export const PDF_PRINTING_STATUS = 'report opened in a new tab: choose “Save as PDF” in its print dialog';
export const PDF_BLOCKED_STATUS = 'error: the browser blocked the new tab; allow pop-ups for this page and try again';
export const errorStatus = (text: string) => `error: ${text}`;
export const snapshotDownloadedStatus = (name: string) => `snapshot downloaded as ${name}`;
export const reportDownloadedStatus = (name: string) => `report downloaded as ${name}`;

/** The name a chooser or a download suggests: "snapshot-2026-12-15.fls", "report-2026-12-15.html". */
export const snapshotFileName = (now: Date) => `snapshot-${utcDate(now)}.fls`;
export const reportFileName = (now: Date) => `report-${utcDate(now)}.html`;

/** Whether a status line is an error, drawn in the error style. */
export function isErrorStatus(status: string | null): boolean {
  return status !== null && status.startsWith('error:');
}
