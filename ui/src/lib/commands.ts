// One typed function per backend command, with the argument keys the backend decodes.
//
//   const details = await commands.getNodeDetails(0);
//   try { await commands.startScan(path) } catch (e) { show(errorText(e)) }
//
// Every function rejects with a BridgeError; errorText turns any rejection into the text the UI
// shows (the IpcError's message, else the backend's plain text).
import { BridgeError, bridge, type FilePurpose, type PdfExport } from '../bridge';
import type {
  BasketItem,
  Category,
  CategoryTotalsResponse,
  ChildrenResponse,
  CleanupReport,
  CommitReport,
  DetailsResponse,
  DiffReportResponse,
  LargestItemsResponse,
  LiveFolder,
  ProgressBatch,
  ReportMetadata,
  RuntimeStatus,
  ScanCompletion,
  ScanRoot,
  SearchResponse,
  SlotKey,
  SnapshotMeta,
  HistorySettings,
  RecordedScan,
  GrowthResponse,
  FolderHistory,
  FleetView,
  FleetGrowth,
  SnapshotSlotsView,
  TreemapDetailResponse,
  TreemapResponse,
  TreeSummary,
  Viewport,
} from '../types/records';

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.invoke(cmd, args) as Promise<T>;
}

/** The text to show for a failed command: an IpcError's message, else the error as text. */
export function errorText(error: unknown): string {
  const raw = error instanceof BridgeError ? error.text : error instanceof Error ? error.message : String(error);
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed && typeof parsed === 'object' && typeof (parsed as { message?: unknown }).message === 'string') {
      return (parsed as { message: string }).message;
    }
    if (typeof parsed === 'string') return parsed;
  } catch {
    // Plain text: shown as it is.
  }
  return raw;
}

export interface TreemapSliceArgs {
  nodeId: number;
  viewport: Viewport;
  maxRects: number;
  maxDepth?: number;
  maxChildren?: number;
}

export interface TreemapDetailArgs {
  nodeId: number;
  /** The viewport in whole pixels. */
  width: number;
  height: number;
  /** The smallest side drawn, in pixels; the backend's default is 2. */
  minSide?: number;
}

export type ChildOrder = 'stored' | 'size' | 'name' | 'mtime' | 'files';

/** The List's filters: files of one category, files not modified for some days; both optional. */
export interface FileFilter {
  category?: Category;
  notModifiedForDays?: number;
}

/** How a page of children is ordered and narrowed. `reverse` turns the order around; `sizes`
 * says which sizes the 'size' order compares (apparent ones only unfiltered, on a tree that has them). */
export interface ChildQuery {
  order?: ChildOrder;
  reverse?: boolean;
  filter?: FileFilter;
  sizes?: 'disk' | 'apparent';
}

/** The history setting and, when given, the retention rule's two numbers. */
export interface HistoryChange {
  enabled: boolean;
  keepLast?: number;
  weeklyWeeks?: number;
}

export const commands = {
  getTreeSummary: () => call<TreeSummary>('get_tree_summary'),
  getNodeDetails: (nodeId: number) => call<DetailsResponse>('get_node_details', { nodeId }),
  /** A page of children, by default largest first; 'stored' keeps the scan's order. */
  getChildren: (nodeId: number, offset: number, limit: number, query: ChildQuery = {}) =>
    call<ChildrenResponse>('get_children', {
      nodeId,
      offset,
      limit,
      order: query.order ?? 'size',
      reverse: query.reverse ?? false,
      ...(query.sizes ? { sizes: query.sizes } : {}),
      ...query.filter,
    }),
  /** The largest nodes below `nodeId` (the root when absent) whose names contain `query`. */
  searchNodes: (query: string, limit: number, nodeId?: number) =>
    call<SearchResponse>('search_nodes', nodeId === undefined ? { query, limit } : { query, limit, nodeId }),
  getTreemapSlice: (args: TreemapSliceArgs) => call<TreemapResponse>('get_treemap_slice', { ...args }),
  /** The whole subtree of `nodeId` down to `minSide` px, packed (see TreemapDetailResponse). */
  getTreemapDetail: (args: TreemapDetailArgs) => call<TreemapDetailResponse>('get_treemap_detail', { ...args }),
  getLargestItems: (nodeId: number, limit: number) =>
    call<LargestItemsResponse>('get_largest_items', { nodeId, limit }),
  getCategoryTotals: (nodeId: number, filter: FileFilter = {}) =>
    call<CategoryTotalsResponse>('get_category_totals', { nodeId, ...filter }),
  getCleanupReport: () => call<CleanupReport>('get_cleanup_report'),
  getLiveLeaderboard: (limit: number) => call<LiveFolder[] | null>('get_live_leaderboard', { limit }),
  getLastScanSummary: () => call<ScanCompletion | null>('get_last_scan_summary'),
  /** The completion of the scan whose tree is on show: still there after a scan that failed. */
  getTreeScanSummary: () => call<ScanCompletion | null>('get_tree_scan_summary'),
  /** What a symbolic link points to now; null for another node or a link that cannot be read. */
  getLinkTarget: (nodeId: number) => call<string | null>('get_link_target', { nodeId }),
  listScanRoots: () => call<ScanRoot[]>('list_scan_roots'),
  getRuntimeStatus: () => call<RuntimeStatus>('get_runtime_status'),
  openFullDiskAccessSettings: () => call<boolean>('open_full_disk_access_settings'),
  revealPath: (path: string) => call<boolean>('reveal_path', { path }),
  openTrash: () => call<boolean>('open_trash'),
  createReviewFixture: () => call<string>('create_review_fixture'),
  /**
   * `crossFileSystems`: also read the other file systems mounted below the root. `maxEntries` null:
   * the backend's limit (the --max-entries of the program, else what memory holds).
   */
  startScan: (
    root: string,
    { crossFileSystems = false, maxEntries = null }: { crossFileSystems?: boolean; maxEntries?: number | null } = {},
  ) =>
    call<null>('start_scan', {
      root,
      crossFileSystems,
      ...(maxEntries === null ? {} : { maxEntries }),
    }),
  cancelScan: () => call<boolean>('cancel_scan'),
  basketAdd: (nodeId: number) => call<BasketItem>('basket_add', { nodeId }),
  basketRemove: (itemId: number) => call<boolean>('basket_remove', { itemId }),
  basketClear: () => call<null>('basket_clear'),
  basketSetSelected: (itemId: number, selected: boolean) => call<boolean>('basket_set_selected', { itemId, selected }),
  basketList: () => call<BasketItem[]>('basket_list'),
  basketCommit: () => call<CommitReport>('basket_commit'),
  saveCurrentSnapshot: (path: string) => call<SnapshotMeta>('save_current_snapshot', { path }),
  loadSnapshotIntoSlot: (path: string, slot: SlotKey) => call<SnapshotMeta>('load_snapshot_into_slot', { path, slot }),
  snapshotCurrentIntoSlot: (slot: SlotKey) => call<SnapshotMeta>('snapshot_current_into_slot', { slot }),
  clearSnapshotSlot: (slot: SlotKey) => call<null>('clear_snapshot_slot', { slot }),
  getSnapshotSlots: () => call<SnapshotSlotsView>('get_snapshot_slots'),
  generateDiffReport: (metadata: ReportMetadata) =>
    call<DiffReportResponse>('generate_diff_report', { metadata: { ...metadata } }),
  saveReportHtml: (path: string, html: string) => call<null>('save_report_html', { path, html }),
  getPdfHint: () => call<string>('get_pdf_hint'),
  getHistorySettings: () => call<HistorySettings>('get_history_settings'),
  setHistorySettings: (change: HistoryChange) => call<HistorySettings>('set_history_settings', { ...change }),
  listRecordedScans: () => call<RecordedScan[]>('list_recorded_scans'),
  loadRecordedScanIntoSlot: (scanId: number, slot: SlotKey) =>
    call<SnapshotMeta>('load_recorded_scan_into_slot', { scanId, slot }),
  /** What grew in the current root: since the previous recorded scan, '7d', '30d' or 'scan:<id>'. */
  getGrowth: (since: string, top = 20) => call<GrowthResponse | null>('get_growth', { since, top }),
  getFolderHistory: (nodeId: number) => call<FolderHistory | null>('get_folder_history', { nodeId }),
  /** A shared catalogue (a PostgreSQL connection string or a catalogue file): its hosts. */
  openFleet: (url: string) => call<FleetView>('open_fleet', { url }),
  getFleetGrowth: (url: string, host: string, root: string) =>
    call<FleetGrowth | null>('get_fleet_growth', { url, host, root }),
  /** A host's recorded scan, rebuilt from the catalogue's rows, into a comparison slot. */
  loadFleetScanIntoSlot: (url: string, scanId: number, slot: SlotKey) =>
    call<SnapshotMeta>('load_fleet_scan_into_slot', { url, scanId, slot }),
  /** A host's recorded scan as the tree the views browse, read-only; a "scan://done" follows. */
  browseFleetScan: (url: string, scanId: number) => call<null>('browse_fleet_scan', { url, scanId }),
  /** The report as PDF: the window's print to a chosen file, or a browser tab that prints. */
  exportReportPdf: (html: string): Promise<PdfExport> => bridge.exportPdf(html),
  /** True in the window, which has a file chooser; false in a browser, which downloads and uploads. */
  hasFileChooser: () => bridge.hasFolderChooser(),
  /** The window's chooser of a snapshot or report file: its path, or null when cancelled. */
  chooseFile: (purpose: FilePurpose, suggestedName: string | null = null) => bridge.chooseFile(purpose, suggestedName),
  /** In a browser: the current tree as a snapshot file, downloaded as `name`. */
  downloadSnapshot: (name: string) => bridge.download('snapshot', null, name),
  /** In a browser: the report of the two slots for `metadata`, downloaded as `name`. */
  downloadReport: (metadata: ReportMetadata, name: string) =>
    bridge.download('report', { metadata: { ...metadata } }, name),
  /** In a browser: a snapshot file the user picked, uploaded and loaded into `slot`. */
  uploadSnapshotIntoSlot: (file: File, slot: SlotKey) =>
    bridge.uploadSnapshot(file, slot, file.name) as Promise<SnapshotMeta>,
  /** Puts text on the clipboard (the desktop's, in the window); not a backend command. */
  copyText: (text: string) => bridge.copyText(text),
};

export type { PdfExport };

/** A "scan://done" payload counts only when it is an object with a `files` field. */
export function asCompletion(payload: unknown): ScanCompletion | null {
  if (payload && typeof payload === 'object' && !Array.isArray(payload) && 'files' in payload) {
    return payload as ScanCompletion;
  }
  return null;
}

/** A "scan://progress" payload, or null for anything that is not an object. */
export function asProgress(payload: unknown): ProgressBatch | null {
  if (payload && typeof payload === 'object' && !Array.isArray(payload)) return payload as ProgressBatch;
  return null;
}

/** The scan worker's events, parsed. Each call subscribes and returns the function that stops it;
 * a payload of the wrong shape is skipped. */
export const scanEvents = {
  onProgress(listener: (progress: ProgressBatch) => void): () => void {
    return bridge.listen('scan://progress', (payload) => {
      const progress = asProgress(payload);
      if (progress) listener(progress);
    });
  },
  onDone(listener: (completion: ScanCompletion) => void): () => void {
    return bridge.listen('scan://done', (payload) => {
      const completion = asCompletion(payload);
      if (completion) listener(completion);
    });
  },
};
