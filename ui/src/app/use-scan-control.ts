// The scan's start, end and target: whether a scan runs and how the last one ended, the folder to
// scan and the scan options, the drives to offer, the runtime status, and the folder prompt that
// stands in for a chooser in a browser. The live progress belongs to the Scan feature.
import { useCallback, useEffect, useMemo, useState, type RefObject } from 'react';
import { bridge } from '../bridge';
import { commands, errorText } from '../lib/commands';
import { APP_NAME } from '../lib/format';
import { createLatest } from '../lib/latest-request';
import type { ShellActions, ShellState, ViewMode } from '../lib/shell-state';
import { usePatchState } from '../lib/use-patch-state';
import type { RuntimeStatus, ScanCompletion, ScanRoot, TreeSummary } from '../types/records';
import type { TreeData } from './use-tree';

type ScanData = Pick<
  ShellState,
  | 'scanning'
  | 'lastScan'
  | 'sizesChanged'
  | 'scanRootText'
  | 'crossFileSystems'
  | 'maxEntries'
  | 'scanRoots'
  | 'rootsLoading'
  | 'runtime'
  | 'folderPrompt'
>;
export type ScanActions = Pick<
  ShellActions,
  | 'startScan'
  | 'scanHome'
  | 'scanCurrentRoot'
  | 'rescan'
  | 'backToResults'
  | 'pickFolder'
  | 'answerFolderPrompt'
  | 'cancelScan'
  | 'setScanRootText'
  | 'setCrossFileSystems'
  | 'setMaxEntries'
  | 'refreshRuntime'
  | 'markSizesChanged'
>;

const INITIAL: ScanData = {
  scanning: false,
  lastScan: null,
  sizesChanged: false,
  scanRootText: '',
  crossFileSystems: false,
  maxEntries: null,
  scanRoots: [],
  rootsLoading: true,
  runtime: null,
  folderPrompt: null,
};

const PICK_FOLDER_TITLE = 'Choose a folder to scan';
const FOREIGN_SCAN_CHECK_MS = 1000;

/** What the backend says is being scanned, or else what the tree on show is a scan of: a page
 * opened by a reload, in a second tab or during a scan starts from there, not from the first drive. */
function scanTargetOf(summary: TreeSummary): Partial<ScanData> {
  if (summary.scan_in_progress && summary.scan_root !== null)
    return { scanning: true, scanRootText: summary.scan_root };
  return summary.root_path !== null ? { scanRootText: summary.root_path } : {};
}

/** What the scan control needs from the rest of the shell. */
export interface ScanControlContext {
  tree: RefObject<TreeData>;
  setView(mode: ViewMode): void;
  setError(message: string | null): void;
  fail(e: unknown): void;
}

export interface ScanControl {
  state: ScanData;
  actions: ScanActions;
  /** Start-up: the tree found on show, with the scan in progress if there is one. */
  resume(summary: TreeSummary): void;
  /** Start-up: the recorded completion of the scan whose tree is on show. */
  takeLastScan(last: ScanCompletion): void;
  /** Start-up: the drives to offer and the runtime status, as far as they were answered. */
  takeRoots(roots: PromiseSettledResult<ScanRoot[]>, runtime: PromiseSettledResult<RuntimeStatus>): void;
  /** A finished scan's tree is on show: the scan target becomes what it is a scan of. */
  followTree(summary: TreeSummary): void;
  /** A scan ended, whichever page started it. */
  ended(completion: ScanCompletion): void;
  /** Progress of a scan, whichever page started it. */
  onProgress(): void;
}

export function useScanControl({ tree, setView, setError, fail }: ScanControlContext): ScanControl {
  const [data, patch, dataRef] = usePatchState<ScanData>(INITIAL);

  // A start request whose scan has already ended (its "done" came first) must not mark the UI as
  // scanning: the done event drops the pending start answer.
  const [scanStart] = useState(createLatest);
  // Progress of a scan this page did not start: when it last asked, and the ends seen since, so
  // that an end arriving while the summary is asked for makes the answer stale.
  const [foreignCheck] = useState(() => ({ at: 0, ends: 0 }));

  const resume = useCallback((summary: TreeSummary) => patch(scanTargetOf(summary)), [patch]);
  const takeLastScan = useCallback((last: ScanCompletion) => patch({ lastScan: last }), [patch]);

  const takeRoots = useCallback(
    (roots: PromiseSettledResult<ScanRoot[]>, runtime: PromiseSettledResult<RuntimeStatus>) => {
      patch((s) => {
        const scanRoots = roots.status === 'fulfilled' && Array.isArray(roots.value) ? roots.value : s.scanRoots;
        return {
          scanRoots,
          rootsLoading: false,
          runtime: runtime.status === 'fulfilled' ? runtime.value : s.runtime,
          scanRootText: s.scanRootText || (scanRoots[0]?.path ?? ''),
        };
      });
      if (roots.status === 'rejected') fail(roots.reason);
      else if (runtime.status === 'rejected') fail(runtime.reason);
    },
    [patch, fail],
  );

  const followTree = useCallback(
    (summary: TreeSummary) => patch((s) => ({ scanRootText: summary.root_path ?? s.scanRootText })),
    [patch],
  );

  const ended = useCallback(
    (completion: ScanCompletion) => {
      foreignCheck.ends += 1;
      scanStart.drop();
      patch({ lastScan: completion, scanning: false });
    },
    [foreignCheck, scanStart, patch],
  );

  // Progress while this page runs no scan: one started in another tab (or window) is shown here too,
  // with its real root. Asked at most once a second, so the start-up sequence's made-up batches cost
  // a handful of summaries.
  const onProgress = useCallback(() => {
    const now = Date.now();
    if (dataRef.current.scanning || now - foreignCheck.at < FOREIGN_SCAN_CHECK_MS) return;
    foreignCheck.at = now;
    const ends = foreignCheck.ends;
    commands.getTreeSummary().then(
      (summary) => {
        if (!summary.scan_in_progress || summary.scan_root === null) return;
        if (dataRef.current.scanning || foreignCheck.ends !== ends) return;
        setError(null);
        patch({ scanning: true, scanRootText: summary.scan_root, lastScan: null });
      },
      () => undefined,
    );
  }, [dataRef, foreignCheck, patch, setError]);

  const refreshRuntime = useCallback(() => {
    commands.getRuntimeStatus().then(
      (runtime) => patch({ runtime }),
      () => undefined,
    );
  }, [patch]);

  // A permission granted in the system settings shows without a restart.
  useEffect(() => {
    window.addEventListener('focus', refreshRuntime);
    return () => window.removeEventListener('focus', refreshRuntime);
  }, [refreshRuntime]);

  // Window title.
  useEffect(() => {
    const text = data.scanRootText.trim();
    bridge.setTitle(text ? `${APP_NAME} — ${text}` : APP_NAME);
  }, [data.scanRootText]);

  const startScan = useCallback(
    (path: string) => {
      patch({ sizesChanged: false });
      const root = path.trim();
      if (!root) {
        setError('scan root is required');
        return;
      }
      setError(null);
      patch({ scanRootText: root, lastScan: null });
      // A failure is reported even when the scan's end came first.
      scanStart
        .run(() =>
          commands
            .startScan(root, {
              crossFileSystems: dataRef.current.crossFileSystems,
              maxEntries: dataRef.current.maxEntries,
            })
            .then(
              () => true,
              (e: unknown) => {
                fail(e);
                return false;
              },
            ),
        )
        .then((started) => started && patch({ scanning: true }));
    },
    [patch, setError, scanStart, fail, dataRef],
  );

  // "~" is the home folder for the backend too, so this works before the runtime status is in.
  const scanHome = useCallback(() => startScan(dataRef.current.runtime?.home ?? '~'), [dataRef, startScan]);
  const scanCurrentRoot = useCallback(() => startScan(dataRef.current.scanRootText), [dataRef, startScan]);
  const backToResults = useCallback(() => {
    commands.getTreeScanSummary().then((scan) => {
      if (!scan) return;
      const target = tree.current.summary?.root_path ?? scan.root_path;
      setError(null);
      setView('home');
      patch({ lastScan: scan, scanRootText: target });
    }, fail);
  }, [patch, fail, setError, setView, tree]);
  const rescan = useCallback(
    () => startScan(tree.current.summary?.root_path ?? dataRef.current.scanRootText),
    [tree, dataRef, startScan],
  );

  // The folder the program was started on is scanned once the start-up sequence listens for the
  // end of a scan; the window hands over later ones (a second `ferrolune FOLDER`, a folder dropped
  // on it) as "app://open-folder" events.
  const startedUp = !data.rootsLoading;
  useEffect(() => {
    if (!startedUp) return undefined;
    const folder = bridge.takeLaunchFolder();
    if (folder) startScan(folder);
    return bridge.listen('app://open-folder', (payload) => {
      const path = (payload as { path?: unknown } | null)?.path;
      if (typeof path === 'string' && path !== '') startScan(path);
    });
  }, [startedUp, startScan]);

  // Folder choosers start in the home folder, which is what most people scan first.
  const pickFolder = useCallback(() => {
    const defaultPath = dataRef.current.runtime?.home ?? dataRef.current.scanRootText.trim();
    if (!bridge.hasFolderChooser()) {
      patch({ folderPrompt: { title: PICK_FOLDER_TITLE, defaultPath } });
      return;
    }
    bridge.openFolder(PICK_FOLDER_TITLE, defaultPath || null).then(
      (chosen) => {
        if (chosen) startScan(chosen);
      },
      (e: unknown) => setError(`folder picker failed: ${errorText(e)}`),
    );
  }, [dataRef, patch, startScan, setError]);

  const answerFolderPrompt = useCallback(
    (path: string | null) => {
      patch({ folderPrompt: null });
      if (path) startScan(path);
    },
    [patch, startScan],
  );

  const cancelScan = useCallback(() => {
    commands.cancelScan().catch(fail);
  }, [fail]);

  const actions: ScanActions = useMemo(
    () => ({
      startScan,
      scanHome,
      scanCurrentRoot,
      rescan,
      backToResults,
      pickFolder,
      answerFolderPrompt,
      cancelScan,
      setScanRootText: (text: string) => patch({ scanRootText: text }),
      setCrossFileSystems: (cross: boolean) => patch({ crossFileSystems: cross }),
      setMaxEntries: (limit: number | null) => patch({ maxEntries: limit }),
      refreshRuntime,
      markSizesChanged: () => patch({ sizesChanged: true }),
    }),
    [
      startScan,
      scanHome,
      scanCurrentRoot,
      rescan,
      backToResults,
      pickFolder,
      answerFolderPrompt,
      cancelScan,
      refreshRuntime,
      patch,
    ],
  );

  return useMemo(
    () => ({ state: data, actions, resume, takeLastScan, takeRoots, followTree, ended, onProgress }),
    [data, actions, resume, takeLastScan, takeRoots, followTree, ended, onProgress],
  );
}
