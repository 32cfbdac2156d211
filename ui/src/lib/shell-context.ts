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
  RuntimeStatus,
  ScanCompletion,
  ScanRoot,
  SnapshotSlotsView,
  TreemapResponse,
  TreeSummary,
} from '../types/records';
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
  scopeChildren: ChildEntry[] | null;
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
  drill(id: number): void;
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
  /** Adds a node to the deletion basket and refreshes the basket list; a second add of the same node
   * while the first is in flight is ignored. Failures set the error message. */
  addToBasket(nodeId: number): void;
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
