// The state several features share, and the hooks that read it. The application (src/app) owns
// the shell's part and provides it; the Review feature provides the basket's part. Every feature
// keeps the rest of its state in a hook of its own folder.
//
//   const { state, actions } = useShell();
//   actions.drill(node.id);
//   const basket = useBasket();   // basket.count, basket.add(nodeId)
//
// Plain React context and hooks, no store library: the shared part is small (the tree on show,
// where the user is in it, the scan status and target), it changes at the pace of user actions,
// and a feature's own state lives and dies with that feature's provider or view. A store would
// add a dependency and a second way to hold state without removing any code here.
import { createContext, useContext } from 'react';
import type {
  CleanupReport,
  DetailsResponse,
  RuntimeStatus,
  ScanCompletion,
  ScanRoot,
  TreeSummary,
} from '../types/records';
import type { ByteUnits } from './format';
import type { ChildPages } from './navigation';
import type { SafetyIndex } from './safety';
import type { ScanState } from './scan-state';

export type ViewMode = 'home' | 'map' | 'list' | 'growth';

/** The side panel on show; at most one is open at a time. */
export type SidePanel = 'review' | 'snapshots' | null;

export interface ShellState {
  // The tree on show.
  summary: TreeSummary | null;
  /** Changes whenever another tree is on show (a new scan, a loaded snapshot); null before any. */
  treeKey: string | null;
  /** Usable scans finished since start-up: what a feature holds about the last tree resets on it. */
  finishedScans: number;
  cleanupReport: CleanupReport | null;
  safetyIndex: SafetyIndex;

  // Where the user is: the scope, its children, the selection, the view and the side panel.
  /** Details records from the scan root to the current scope. */
  stack: DetailsResponse[];
  /** Id of the current scope: the last stack entry, 0 when the stack is empty. */
  scopeId: number;
  /** The current scope's children with bytes, largest first, as far as fetched. */
  scopeChildren: ChildPages | null;
  selected: DetailsResponse | null;
  viewMode: ViewMode;
  panel: SidePanel;

  // The scan's status and target.
  errorMessage: string | null;
  scanning: boolean;
  lastScan: ScanCompletion | null;
  scanState: ScanState;
  /** Items were moved to the Trash since the tree on show was scanned. */
  sizesChanged: boolean;
  scanRootText: string;
  /** Scans also read the other file systems mounted below their root (the start screen's box). */
  crossFileSystems: boolean;
  /** The scan option "item limit": the most entries a scan may hold; null lets the backend choose. */
  maxEntries: number | null;
  scanRoots: ScanRoot[];
  rootsLoading: boolean;
  runtime: RuntimeStatus | null;
  /** The in-page folder field that stands in for the folder chooser in a browser. */
  folderPrompt: { title: string; defaultPath: string } | null;
  /** Sizes in decimal (GB) or binary (GiB) units, kept for the session. */
  byteUnits: ByteUnits;
  /** The List, the inspector and the totals show what files occupy, or their apparent length: the
   * choice, kept for the session; lib/size-mode.ts says what a tree without apparent sizes shows. */
  sizeMode: SizeMode;
}

export type SizeMode = 'disk' | 'apparent';

export interface ShellActions {
  select(id: number): void;
  /** Opens a folder, and goes on down while one child holds nearly all of it; `exact` stops at it. */
  drill(id: number, exact?: boolean): void;
  /** Shows a node in the List (or `view`): its folder as the scope (under the root), the node selected. */
  openFile(id: number, view?: ViewMode): void;
  /** Opens one of the root's folders in the Map, starting from the root whatever the scope was. */
  openInMap(id: number): void;
  jump(index: number): void;
  up(): void;
  reveal(id: number): void;
  /** Switches the view; leaving Home starts again from the root. */
  setView(mode: ViewMode): void;
  /** Opens the Review panel (closing the Snapshots panel); nothing when it is already open. */
  openReview(): void;
  toggleSnapshots(): void;
  /** Closes whichever side panel is open. */
  closePanel(): void;
  startScan(path: string): void;
  /** Scans the home folder. */
  scanHome(): void;
  scanCurrentRoot(): void;
  /** After a failed scan: shows again the results of the scan whose tree is still on show. */
  backToResults(): void;
  /** Scans again what the tree on show is a scan of (the scan target when the backend names none). */
  rescan(): void;
  pickFolder(): void;
  /** Answers the in-page folder field: a path starts a scan, null cancels. */
  answerFolderPrompt(path: string | null): void;
  cancelScan(): void;
  setScanRootText(text: string): void;
  setCrossFileSystems(cross: boolean): void;
  setMaxEntries(limit: number | null): void;
  /** Asks again for the runtime status (permissions change outside the app); failures are ignored. */
  refreshRuntime(): void;
  /** Sets (or with null clears) the global error message. */
  setError(message: string | null): void;
  /** Shows a failed command's text as the global error message. */
  fail(error: unknown): void;
  /** A commit moved items to the Trash: the sizes on show are out of date until the next scan. */
  markSizesChanged(): void;
  setByteUnits(units: ByteUnits): void;
  setSizeMode(mode: SizeMode): void;
}

export interface Shell {
  state: ShellState;
  actions: ShellActions;
}

/** The deletion basket as the rest of the page sees it; the Review feature owns the list. */
export interface Basket {
  count: number;
  /** "+ Basket": stages a node and opens the Review panel; a second add of the same node while
   * the first is in flight is ignored. Failures set the error message and keep the list. */
  add(nodeId: number): void;
}

export const ShellContext = createContext<Shell | null>(null);
export const BasketContext = createContext<Basket | null>(null);

export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShell outside the shell provider');
  return shell;
}

export function useBasket(): Basket {
  const basket = useContext(BasketContext);
  if (!basket) throw new Error('useBasket outside the basket provider');
  return basket;
}
