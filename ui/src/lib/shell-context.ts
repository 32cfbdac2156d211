// The state that the whole UI shares and the operations the shell offers to every view. The
// application (src/app) owns and provides it; views read it with useShell().
//
//   const { state, actions } = useShell();
//   actions.drill(node.id);
import { createContext, useContext } from 'react';
import type {
  BasketItem,
  CategoryTotalsResponse,
  ChildEntry,
  CleanupReport,
  CommitReport,
  DetailsResponse,
  DiffReportResponse,
  LargestItem,
  ProgressBatch,
  ReportMetadata,
  RuntimeStatus,
  ScanCompletion,
  ScanRoot,
  SlotKey,
  SnapshotSlotsView,
  TreemapResponse,
  TreeSummary,
} from '../types/records';
import type { ChildPages } from './navigation';
import type { SafetyIndex } from './safety';
import type { ScanState } from './scan-state';

export type ViewMode = 'home' | 'map' | 'list';

export interface PaneSize {
  width: number;
  height: number;
}

/** What a finished commit freed, per cleanup group label. */
export interface VictorySummary {
  freed: number;
  moved: number;
  groups: { label: string; bytes: number }[];
}

export interface ShellData {
  summary: TreeSummary | null;
  progress: ProgressBatch | null;
  errorMessage: string | null;
  scanRootText: string;
  scanRoots: ScanRoot[];
  rootsLoading: boolean;
  runtime: RuntimeStatus | null;
  permissionMessage: string | null;
  scanning: boolean;
  lastScan: ScanCompletion | null;
  noticeKey: string | null;
  /** Details records from the scan root to the current scope. */
  stack: DetailsResponse[];
  pane: PaneSize;
  treemapSlice: TreemapResponse | null;
  /** The current scope's children with bytes, largest first, as far as fetched. */
  scopeChildren: ChildPages | null;
  rootChildren: ChildEntry[] | null;
  rootFiles: LargestItem[] | null;
  rootCategoryTotals: CategoryTotalsResponse | null;
  cleanupReport: CleanupReport | null;
  selected: DetailsResponse | null;
  viewMode: ViewMode;
  basketItems: BasketItem[];
  sizesChanged: boolean;
  reviewOpen: boolean;
  snapshotsOpen: boolean;
  commitReport: CommitReport | null;
  /** Paths moved to the Trash since the tree on show was scanned; the tree still holds them. */
  movedPaths: string[];
  victory: VictorySummary | null;
  commitBusy: boolean;
  snapshotSlots: SnapshotSlotsView | null;
  snapshotStatus: string | null;
  diffReport: DiffReportResponse | null;
  snapshotBusy: boolean;
  reportBusy: boolean;
  /** The in-page folder field that stands in for the folder chooser in a browser. */
  folderPrompt: { title: string; defaultPath: string } | null;
}

export interface ShellState extends ShellData {
  scanState: ScanState;
  safetyIndex: SafetyIndex;
  /** Id of the current scope: the last stack entry, 0 when the stack is empty. */
  scopeId: number;
}

export interface ShellActions {
  select(id: number): void;
  /** Opens a folder, and goes on down while one child holds nearly all of it; `exact` stops at it. */
  drill(id: number, exact?: boolean): void;
  openFile(id: number): void;
  jump(index: number): void;
  up(): void;
  reveal(id: number): void;
  startScan(path: string): void;
  scanCurrentRoot(): void;
  pickFolder(): void;
  /** Answers the in-page folder field: a path starts a scan, null cancels. */
  answerFolderPrompt(path: string | null): void;
  cancelScan(): void;
  openPrivacySettings(): void;
  setView(mode: ViewMode): void;
  toggleReview(): void;
  toggleSnapshots(): void;
  /** "+ Basket": adds a node to the deletion basket, refreshes the basket list and opens the Review
   * panel; a second add of the same node while the first is in flight is ignored. Failures set the
   * error message and keep the list. */
  addToBasket(nodeId: number): void;
  /** Ticking a cleanup candidate that is not staged yet: adds it, without opening anything. */
  stageOne(nodeId: number): void;
  /** Adds every node not yet staged or in flight, one after another, ticked or unticked. */
  stageGroup(nodeIds: readonly number[], ticked: boolean): void;
  toggleBasketItem(itemId: number, selected: boolean): void;
  removeBasketItems(itemIds: readonly number[]): void;
  clearBasket(): void;
  /** Unticks covered items, commits, keeps the report and the victory summary. */
  commitBasket(): void;
  /** Opens the Trash folder; failures are ignored. */
  openTrash(): void;
  /** Closes the Review panel; after a commit that moved something the report is forgotten. */
  closeReview(): void;
  /** The victory view's "Rescan to prove it": close, forget the report, scan the root again. */
  rescanFromVictory(): void;
  /** Slot operations: their status line, or "error: …", goes to the Snapshots panel. */
  saveSnapshot(path: string): void;
  loadSnapshot(path: string, slot: SlotKey): void;
  captureSnapshot(slot: SlotKey): void;
  clearSnapshotSlot(slot: SlotKey): void;
  generateReport(form: ReportMetadata): void;
  saveReport(path: string): void;
  /** Opens the Review panel (closing the Snapshots panel); nothing when it is already open. */
  openReview(): void;
  setScanRootText(text: string): void;
  /** Sets (or with null clears) the global error message. */
  setError(message: string | null): void;
  openNotice(key: string | null): void;
  /** Ref callback for the central pane, whose size the shell observes. */
  measurePane(element: HTMLElement | null): void;
  /** Merges fields owned by the views (basket, commit, snapshots) into the shared state. */
  update(patch: Partial<ShellData>): void;
}

export interface Shell {
  state: ShellState;
  actions: ShellActions;
}

export const ShellContext = createContext<Shell | null>(null);

export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShell outside the shell provider');
  return shell;
}
