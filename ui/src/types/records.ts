// Records exchanged with the backend, field for field as it sends them (snake_case keys in the
// backend's declared order). Byte amounts and counters are unsigned 64-bit on the backend side;
// here they are JS numbers, exact up to 2^53 (9 PB), which every real disk stays below.

export type NodeKind = 'file' | 'dir' | 'symlink' | 'other';

export type Category = 'video' | 'images' | 'dev' | 'documents' | 'archives' | 'system' | 'other';

export type CleanupGroupKind = 'dev_artifacts' | 'caches' | 'large_old_files' | 'ios_backups' | 'installers' | 'trash';

export type CleanupBadge = 'safe' | 'redownloadable' | 'check_first' | 'trash';

export type IpcErrorKind = 'UnknownNode' | 'InvalidArgument' | 'ResponseTooLarge';

export interface IpcError {
  kind: IpcErrorKind;
  message: string;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface ChildEntry {
  id: number;
  name: string;
  kind: NodeKind;
  logical_size: number;
  subtree_bytes: number;
  child_count: number;
  category: Category;
  dominant_category: Category;
  /** Files at or below the entry (a file counts itself); under a filter, only those that pass. */
  file_count: number;
  mtime_unix_secs: number | null;
  /** The apparent size (length; a folder's subtree total); null when the tree has none or the page is filtered. */
  apparent_bytes: number | null;
}

export interface ChildrenResponse {
  node_id: number;
  offset: number;
  total: number;
  children: ChildEntry[];
}

export interface DetailsResponse {
  id: number;
  parent_id: number;
  name: string;
  path: string;
  kind: NodeKind;
  logical_size: number;
  subtree_bytes: number;
  child_count: number;
  subtree_files: number;
  subtree_dirs: number;
  mtime_unix_secs: number | null;
  category: Category;
  /** The apparent size (length; a folder's subtree total); null when the tree has none. */
  apparent_bytes: number | null;
}

export interface LargestItem {
  id: number;
  name: string;
  path: string;
  kind: NodeKind;
  bytes: number;
  child_count: number;
  mtime_unix_secs: number | null;
  category: Category;
  percent_of_scope: number;
}

export interface LargestItemsResponse {
  node_id: number;
  total_bytes: number;
  limit: number;
  items: LargestItem[];
}

export interface CategoryTotal {
  category: Category;
  bytes: number;
}

export interface CategoryTotalsResponse {
  node_id: number;
  total_bytes: number;
  totals: CategoryTotal[];
  trash_bytes: number;
}

export interface LiveFolder {
  id: number;
  path: string;
  bytes: number;
  category: Category;
}

export interface TreemapRect {
  id: number;
  name: string;
  kind: NodeKind;
  depth: number;
  x: number;
  y: number;
  w: number;
  h: number;
  bytes: number;
  child_count: number;
  category: Category;
  dominant_category: Category;
  culled_children: number;
  culled_bytes: number;
}

export interface TreemapResponse {
  node_id: number;
  viewport: Viewport;
  total_bytes: number;
  culled_below_min_px: number;
  truncated: number;
  rects: TreemapRect[];
}

/** get_treemap_detail: the scope's whole subtree as packed rectangles. `data` is base64 of `count`
 * records of `record_bytes` (14) bytes, little-endian: x, y, w, h u16; node id u32; depth u8;
 * category u8 (index into CATEGORY_ORDER). Depth-first pre-order, whole viewport pixels. */
export interface TreemapDetailResponse {
  node_id: number;
  width: number;
  height: number;
  min_side: number;
  total_bytes: number;
  culled: number;
  count: number;
  encoding: 'rect14le';
  record_bytes: number;
  data: string;
}

export interface CleanupItem {
  id: number;
  name: string;
  path: string;
  bytes: number;
  mtime_unix_secs: number | null;
  kind_is_dir: boolean;
}

export interface CleanupGroup {
  kind: CleanupGroupKind;
  badge: CleanupBadge;
  total_bytes: number;
  item_count: number;
  items: CleanupItem[];
}

export interface CleanupReport {
  total_bytes: number;
  groups: CleanupGroup[];
}

/** Payload of "scan://progress". */
export interface ProgressLargestItem {
  name: string;
  path: string;
  bytes: number;
  kind: NodeKind;
}

export interface ProgressBatch {
  files: number;
  dirs: number;
  bytes: number;
  errors: number;
  symlinks_skipped: number;
  mounts_skipped: number;
  current_path: string;
  scan_rate_bytes_per_sec: number;
  largest_so_far: ProgressLargestItem[];
  elapsed_ms: number;
}

export interface ScanErrorSample {
  path: string;
  message: string;
}

/** Payload of "scan://done" and answer of `get_last_scan_summary`. */
export interface ScanCompletion {
  root_path: string;
  files: number;
  dirs: number;
  bytes: number;
  errors: number;
  symlinks_skipped: number;
  mounts_skipped: number;
  elapsed_ms: number;
  canceled: boolean;
  limit_reached: boolean;
  /** The most entries the scan could hold. */
  node_limit: number;
  error_samples: ScanErrorSample[];
  skipped_symlinks: number;
}

/** 'fleet': another host's recorded scan, browsed read-only (browse_fleet_scan). */
export type TreeSource = 'mock' | 'scan' | 'fleet';

/** What a scanned tree covers: a whole drive (a mount point) or a folder. */
export type RootKind = 'drive' | 'folder';

export interface TreeSummary {
  root_id: number;
  node_count: number;
  root_bytes: number;
  root_child_count: number;
  file_total: number;
  mock_file_total: number;
  scan_in_progress: boolean;
  tree_source: TreeSource;
  /** The tree's root as a full path without links; null for a tree no scan made. */
  root_path: string | null;
  /** The system's label for "/", else the root's last path component. */
  root_name: string | null;
  root_kind: RootKind | null;
  /** The root of the scan in progress, as it was given; null when none runs. */
  scan_root: string | null;
  /** Folders on other file systems (mount points) the scan left out; at most 1000. */
  left_out: string[];
  /** The root's apparent size; null when the tree has none (the sample tree, a catalogue's scan). */
  apparent_bytes: number | null;
}

export interface ScanRoot {
  id: string;
  label: string;
  path: string;
  kind: 'root' | 'volume';
  filesystem: string | null;
  total_bytes: number | null;
  available_bytes: number | null;
  used_bytes: number | null;
  is_system: boolean;
  is_removable: boolean;
  is_network: boolean;
}

export type FullDiskAccess = 'likely' | 'limited' | 'unknown';

export interface RuntimeStatus {
  elevated: boolean;
  platform: string;
  mac_full_disk_access: FullDiskAccess;
  mac_full_disk_access_probe: string | null;
  /** The user's home folder, where folder choosers start; null when HOME is not set. */
  home: string | null;
}

export type GuardState = 'allowed' | 'protected' | 'missing';

export type BasketWarning = 'symlink' | 'large' | 'recent' | 'system_adjacent';

export interface BasketItem {
  id: number;
  node_id: number;
  path: string;
  kind: NodeKind;
  bytes: number;
  guard: GuardState;
  /** Why the guard holds it back ("holds the mount point … (another file system)"); "" when allowed. */
  guard_reason: string;
  warnings: BasketWarning[];
  selected: boolean;
}

export type CommitStatus =
  'trashed' | 'trash_failed' | 'preflight_blocked' | 'skipped_unselected' | 'skipped_guard' | 'skipped_changed';

export interface CommitItemResult {
  id: number;
  path: string;
  status: CommitStatus;
  message: string;
  /** Where a trashed item now lies; empty for every other status. */
  trashed_to: string;
}

export interface CommitReport {
  attempted: number;
  trashed: number;
  preflight_blocked: number;
  trash_failed: number;
  skipped_unselected: number;
  skipped_guard: number;
  skipped_changed: number;
  items: CommitItemResult[];
  trash_backend_available: boolean;
  /** Bytes of moved files that have other hard links: emptying the Trash frees none of them. */
  shared_link_bytes: number;
  /** The space available on each file system of the ticked items, just before and after the commit. */
  free_space: FreeSpaceChange[];
}

export interface FreeSpaceChange {
  /** The folder measured: the one holding the topmost ticked item on that file system. */
  folder: string;
  available_before: number | null;
  available_after: number | null;
}

export type SlotKey = 'before' | 'after';

/** Where a snapshot's scan ran, as far as its file recorded it. */
export interface ProvenanceSummary {
  root: string | null;
  /** "major:minor" */
  device: string | null;
  /** Empty when not recorded. */
  file_system: string;
  host: string;
  started_unix_ms: number | null;
  elapsed_ms: number | null;
  canceled: boolean | null;
  limited: boolean | null;
  /** Basket commits recorded with the snapshot; null when commits were not recorded. */
  commits: number | null;
}

export interface SnapshotMeta {
  source: string;
  root_path: string;
  root_bytes: number;
  node_count: number;
  files: number;
  dirs: number;
  symlinks: number;
  /** null: the file records no provenance (an older snapshot, an ncdu or gdu export). */
  provenance: ProvenanceSummary | null;
}

export interface SnapshotSlotsView {
  before: SnapshotMeta | null;
  after: SnapshotMeta | null;
}

export interface ReportMetadata {
  client_name: string;
  technician_name: string;
  company_name: string;
  scan_date: string;
  before_label: string;
  after_label: string;
  technician_notes: string;
}

export interface DiffReportResponse {
  html: string;
  total_bytes_before: number;
  total_bytes_after: number;
  reclaimed_bytes: number;
  added_bytes: number;
  files_removed: number;
  files_added: number;
  dirs_removed: number;
  dirs_added: number;
  top_removed_count: number;
  top_shrunk_count: number;
  top_unchanged_count: number;
  warnings: string[];
  reconciliation: Reconciliation;
}

/** The comparison reconciled with the snapshots' provenance; null: not recorded. */
export interface Reconciliation {
  left_tree: number;
  moved_to_trash: number | null;
  commits_counted: number | null;
  /** Positive: more free space after. */
  free_space_change: number | null;
  /** Moved into a Trash inside the scanned root, not yet freed; null: no Trash lies inside the root. */
  into_trash_in_root: number | null;
  /** Emptied from a Trash inside the scanned root (part of left_tree); null as above. */
  emptied_trash_in_root: number | null;
  still_in_trash: number | null;
  new_or_grown: number;
  outside_root_change: number | null;
  shared_links: number | null;
}

/** The event names the backend emits, with their payloads. */
export interface BackendEvents {
  'scan://progress': ProgressBatch;
  'scan://done': ScanCompletion | null;
}

/** One match of a name search. */
export interface SearchHit {
  id: number;
  name: string;
  path: string;
  kind: NodeKind;
  bytes: number;
  category: Category;
}

export interface SearchResponse {
  node_id: number;
  total_matches: number;
  /** Hits left out to keep the reply under the size cap. */
  truncated: number;
  items: SearchHit[];
}

/** get_history_settings / set_history_settings (app/core/commands_history.cpp). */
export interface HistorySettings {
  enabled: boolean;
  /** Where the history lives, as it may be shown (a database's connection string without its password). */
  location: string;
  /** Where the kept snapshots are; null for a database, which keeps none. */
  snapshot_folder: string | null;
  keep_last: number;
  weekly_weeks: number;
  recording: boolean;
  last_problem: string | null;
  bytes_used: number;
}

/** One entry of list_recorded_scans, and the two scans of a GrowthResponse. */
export interface RecordedScan {
  id: number;
  root: string;
  started_unix_ms: number;
  bytes: number;
  files: number;
  canceled: boolean;
  limited: boolean;
  snapshot_kept: boolean;
}

export interface GrowthLine {
  path: string;
  /** The folder in the current tree; null when it is not there any more. */
  node_id: number | null;
  bytes_then: number;
  bytes_now: number;
  change: number;
  /** The change over the root's whole change; null when the root did not change. */
  share: number | null;
  /** The folder's size in each recorded scan of the root, oldest first; null where it was absent. */
  series: (number | null)[];
}

/** get_growth: null when the current tree's root has fewer than two recorded complete scans. */
export interface GrowthResponse {
  root: string;
  then: RecordedScan;
  now: RecordedScan;
  total_then: number;
  total_now: number;
  grew: GrowthLine[];
  shrank: GrowthLine[];
}

/** get_folder_history: null when the folder's root was never recorded. */
export interface FolderHistory {
  path: string;
  points: { scan: number; started_unix_ms: number; bytes: number | null }[];
}

/** A recorded scan as the fleet commands list it (app/core/commands_fleet.cpp). */
export interface FleetScan {
  id: number;
  host: string;
  root: string;
  started_unix_ms: number;
  bytes: number;
  volume_free: number | null;
}

/** open_fleet: the catalogue as it may be shown (no password), and each host's newest scan. */
export interface FleetView {
  catalog: string;
  hosts: { latest: FleetScan; then: FleetScan | null; change: number | null }[];
}

export interface FleetLine {
  path: string;
  bytes_then: number;
  bytes_now: number;
  change: number;
  share: number | null;
}

/** get_fleet_growth: one host's growth over 7 days; null when it has fewer than two complete scans. */
export interface FleetGrowth {
  then: FleetScan;
  now: FleetScan;
  grew: FleetLine[];
  shrank: FleetLine[];
}
