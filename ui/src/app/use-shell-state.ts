// The shell's shared state (see lib/shell-state.ts): the start-up sequence, the scan's start and
// end, the tree's cleanup report, the scope's children, and the navigation operations. What one
// feature alone needs lives in that feature's hook.
//
// Requests that a newer one may overtake go through one createLatest() each, so a stale answer
// never overwrites a newer one.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { bridge } from '../bridge';
import { asCompletion, commands, errorText, scanEvents } from '../lib/commands';
import { APP_NAME, setByteUnits, type ByteUnits } from '../lib/format';
import { createLatest } from '../lib/latest-request';
import { drillTarget, withPage } from '../lib/navigation';
import { buildSafetyIndex } from '../lib/safety';
import { deriveScanState, isUsableScan } from '../lib/scan-state';
import type { Shell, ShellActions, ShellState, ViewMode } from '../lib/shell-state';
import { usePatchState } from '../lib/use-patch-state';
import type { DetailsResponse, ScanCompletion, TreeSummary } from '../types/records';

const UNITS_STORAGE_KEY = 'ferrolune.byteUnits';

type ShellData = Omit<ShellState, 'treeKey' | 'scanState' | 'safetyIndex' | 'scopeId'>;

const INITIAL: ShellData = {
  summary: null,
  finishedScans: 0,
  cleanupReport: null,
  stack: [],
  scopeChildren: null,
  selected: null,
  viewMode: 'home',
  panel: null,
  errorMessage: null,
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
  byteUnits: storedByteUnits(),
};

const PICK_FOLDER_TITLE = 'Choose a folder to scan';

/** The units this tab chose earlier (sessionStorage: kept for the session only), put in force. */
function storedByteUnits(): ByteUnits {
  let stored: string | null = null;
  try {
    stored = window.sessionStorage.getItem(UNITS_STORAGE_KEY);
  } catch {
    // Storage may be disabled: decimal units, as drives are sold.
  }
  const units: ByteUnits = stored === 'binary' ? 'binary' : 'decimal';
  setByteUnits(units);
  return units;
}
const CHILDREN_LIMIT = 200;
const FOREIGN_SCAN_CHECK_MS = 1000;

function treeKeyOf(summary: TreeSummary | null): string | null {
  return summary ? `${summary.node_count}:${summary.root_bytes}:${summary.tree_source}` : null;
}

/** What the backend says is being scanned, or else what the tree on show is a scan of: a page
 * opened by a reload, in a second tab or during a scan starts from there, not from the first drive. */
function scanTargetOf(summary: TreeSummary): Partial<ShellData> {
  if (summary.scan_in_progress && summary.scan_root !== null)
    return { scanning: true, scanRootText: summary.scan_root };
  return summary.root_path !== null ? { scanRootText: summary.root_path } : {};
}

async function fetchTree(): Promise<{ summary: TreeSummary; root: DetailsResponse }> {
  const summary = await commands.getTreeSummary();
  const root = await commands.getNodeDetails(summary.root_id);
  return { summary, root };
}

/** The shared state and actions, plus the one operation only the window's keys need. */
export interface ShellOwner extends Shell {
  /** Escape: selects the scope again when something inside it is selected; true when it did. */
  selectScope(): boolean;
}

export function useShellState(): ShellOwner {
  const [data, patch, dataRef] = usePatchState<ShellData>(INITIAL);
  const setError = useCallback((message: string | null) => patch({ errorMessage: message }), [patch]);
  const fail = useCallback((e: unknown) => patch({ errorMessage: errorText(e) }), [patch]);

  // Navigation requests share one line: a newer one (or a jump) makes older answers stale.
  const [nav] = useState(createLatest);
  const [treeLoad] = useState(createLatest);
  // A start request whose scan has already ended (its "done" came first) must not mark the UI as
  // scanning: the done event drops the pending start answer.
  const [scanStart] = useState(createLatest);
  // Progress of a scan this page did not start: when it last asked, and the ends seen since, so
  // that an end arriving while the summary is asked for makes the answer stale.
  const [foreignCheck] = useState(() => ({ at: 0, ends: 0 }));

  /** A finished scan's tree: the summary and the root's details, the root as the only scope. The
   * scan target becomes what the tree is a scan of, wherever the scan was started. */
  const reloadTree = useCallback(() => {
    treeLoad.run(fetchTree).then(({ summary, root }) => {
      nav.drop();
      patch({
        summary,
        stack: [root],
        selected: root,
        scanRootText: summary.root_path ?? dataRef.current.scanRootText,
      });
    }, fail);
  }, [treeLoad, nav, patch, fail, dataRef]);

  const onDone = useCallback(
    (completion: ScanCompletion) => {
      foreignCheck.ends += 1;
      scanStart.drop();
      patch({ lastScan: completion, scanning: false, viewMode: 'home' });
      if (!isUsableScan(completion)) return;
      patch((s) => ({ finishedScans: s.finishedScans + 1 }));
      reloadTree();
    },
    [scanStart, foreignCheck, patch, reloadTree],
  );

  // Progress while this page runs no scan: one started in another tab (or window) is shown here too,
  // with its real root. Asked at most once a second, so the start-up sequence's made-up batches cost
  // a handful of summaries.
  const onForeignProgress = useCallback(() => {
    const now = Date.now();
    if (dataRef.current.scanning || now - foreignCheck.at < FOREIGN_SCAN_CHECK_MS) return;
    foreignCheck.at = now;
    const ends = foreignCheck.ends;
    commands.getTreeSummary().then(
      (summary) => {
        if (!summary.scan_in_progress || summary.scan_root === null) return;
        if (dataRef.current.scanning || foreignCheck.ends !== ends) return;
        patch({ scanning: true, scanRootText: summary.scan_root, lastScan: null, errorMessage: null });
      },
      () => undefined,
    );
  }, [dataRef, foreignCheck, patch]);

  // Start-up sequence, once. Each step goes through `startUp`, which the cleanup drops: no answer
  // lands after the shell is gone, and the sequence stops at its next step.
  useEffect(() => {
    const startUp = createLatest();
    let unsubscribe = () => {};
    void (async () => {
      try {
        // Nothing else loads the tree before this: the scan events are listened to only below.
        const { summary, root } = await startUp.run(fetchTree);
        patch({ summary, stack: [root], selected: root, ...scanTargetOf(summary) });
        const last = asCompletion(await startUp.run(() => commands.getLastScanSummary()));
        // A scan that runs now ends in its own completion; the last one belongs to the tree on show.
        if (last && !summary.scan_in_progress) patch({ lastScan: last });
      } catch (e) {
        // The drive list and the scan events are still needed to recover by scanning.
        fail(e);
      }
      const [roots, runtime] = await startUp.run(() =>
        Promise.allSettled([commands.listScanRoots(), commands.getRuntimeStatus()]),
      );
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
      const stopDone = scanEvents.onDone(onDone);
      const stopProgress = scanEvents.onProgress(onForeignProgress);
      unsubscribe = () => {
        stopDone();
        stopProgress();
      };
    })();
    return () => {
      startUp.drop();
      unsubscribe();
    };
  }, [patch, fail, onDone, onForeignProgress]);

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

  // The cleanup report of the tree on show: the safety colours and the Review panel read it.
  const treeKey = treeKeyOf(data.summary);
  const [reportLoad] = useState(createLatest);
  useEffect(() => {
    if (treeKey === null) return;
    reportLoad.run(() => commands.getCleanupReport()).then((cleanupReport) => patch({ cleanupReport }), fail);
    return () => reportLoad.drop();
  }, [treeKey, reportLoad, patch, fail]);

  // Children of the current scope, for the List and the map's inspector.
  const scopeId = data.stack.length > 0 ? (data.stack[data.stack.length - 1]?.id ?? 0) : 0;
  const stackLength = data.stack.length;
  const summary = data.summary;
  const [scopeLoad] = useState(createLatest);
  useEffect(() => {
    if (!summary) return;
    patch({ scopeChildren: null });
    scopeLoad
      .run(() => commands.getChildren(scopeId, 0, CHILDREN_LIMIT))
      .then((page) => patch({ scopeChildren: withPage(null, page) }), fail);
    return () => scopeLoad.drop();
  }, [summary, scopeId, stackLength, scopeLoad, patch, fail]);

  // Operations.
  const select = useCallback(
    (id: number) => {
      nav.run(() => commands.getNodeDetails(id)).then((selected) => patch({ selected }), fail);
    },
    [nav, patch, fail],
  );

  const drill = useCallback(
    (id: number, exact = false) => {
      nav
        .run(() =>
          drillTarget({ details: commands.getNodeDetails, children: commands.getChildren }, id, exact ? 0 : undefined),
        )
        .then(({ node, push }) => patch((s) => ({ selected: node, stack: push ? [...s.stack, node] : s.stack })), fail);
    },
    [nav, patch, fail],
  );

  const openFile = useCallback(
    (id: number, view: ViewMode = 'list') => {
      nav
        .run(async () => {
          const node = await commands.getNodeDetails(id);
          const parent = await commands.getNodeDetails(node.parent_id);
          const root: DetailsResponse = dataRef.current.stack[0] ?? (await commands.getNodeDetails(0));
          return { node, parent, root };
        })
        .then(
          ({ node, parent, root }) =>
            patch({ selected: node, stack: parent.id === root.id ? [root] : [root, parent], viewMode: view }),
          fail,
        );
    },
    [nav, fail, dataRef, patch],
  );

  const jump = useCallback(
    (index: number) => {
      const { stack } = dataRef.current;
      if (!Number.isInteger(index) || index < 0 || index >= stack.length) return;
      nav.drop();
      patch((s) => ({ stack: s.stack.slice(0, index + 1) }));
    },
    [dataRef, nav, patch],
  );

  const up = useCallback(() => {
    if (dataRef.current.stack.length <= 1) return;
    nav.drop();
    patch((s) => (s.stack.length > 1 ? { stack: s.stack.slice(0, -1) } : {}));
  }, [dataRef, nav, patch]);

  const selectScope = useCallback(() => {
    const s = dataRef.current;
    const scope = s.stack[s.stack.length - 1];
    if (!s.selected || !scope || s.selected.id === scope.id) return false;
    nav.drop();
    patch({ selected: scope });
    return true;
  }, [dataRef, nav, patch]);

  const reveal = useCallback(
    (id: number) => {
      commands
        .getNodeDetails(id)
        .then((d) => commands.revealPath(d.path))
        .catch(fail);
    },
    [fail],
  );

  const setView = useCallback(
    (mode: ViewMode) => {
      if (dataRef.current.viewMode === 'home' && mode !== 'home') jump(0);
      patch({ viewMode: mode });
    },
    [dataRef, jump, patch],
  );

  // Not setView: from Home that would jump to the root again after the drill started.
  const openInMap = useCallback(
    (id: number) => {
      jump(0);
      drill(id);
      patch({ viewMode: 'map' });
    },
    [jump, drill, patch],
  );

  const startScan = useCallback(
    (path: string) => {
      patch({ sizesChanged: false });
      const root = path.trim();
      if (!root) {
        setError('scan root is required');
        return;
      }
      patch({ scanRootText: root, errorMessage: null, lastScan: null });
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
      const target = dataRef.current.summary?.root_path ?? scan.root_path;
      patch({ lastScan: scan, errorMessage: null, viewMode: 'home', scanRootText: target });
    }, fail);
  }, [patch, fail, dataRef]);
  const rescan = useCallback(
    () => startScan(dataRef.current.summary?.root_path ?? dataRef.current.scanRootText),
    [dataRef, startScan],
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

  const actions: ShellActions = useMemo(
    () => ({
      select,
      drill,
      openFile,
      openInMap,
      jump,
      up,
      reveal,
      setView,
      openReview: () => patch({ panel: 'review' }),
      toggleSnapshots: () => patch((s) => ({ panel: s.panel === 'snapshots' ? null : 'snapshots' })),
      closePanel: () => patch({ panel: null }),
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
      setError,
      fail,
      markSizesChanged: () => patch({ sizesChanged: true }),
      setByteUnits: (units: ByteUnits) => {
        setByteUnits(units);
        try {
          window.sessionStorage.setItem(UNITS_STORAGE_KEY, units);
        } catch {
          // Kept for this page only.
        }
        patch({ byteUnits: units });
      },
    }),
    [
      select,
      drill,
      openFile,
      openInMap,
      jump,
      up,
      reveal,
      setView,
      startScan,
      scanHome,
      scanCurrentRoot,
      rescan,
      backToResults,
      pickFolder,
      answerFolderPrompt,
      cancelScan,
      refreshRuntime,
      setError,
      fail,
      patch,
    ],
  );

  const safetyIndex = useMemo(() => buildSafetyIndex(data.cleanupReport), [data.cleanupReport]);
  const scanState = useMemo(
    () => deriveScanState({ errorMessage: data.errorMessage, scanning: data.scanning, lastScan: data.lastScan }),
    [data.errorMessage, data.scanning, data.lastScan],
  );
  const state: ShellState = useMemo(
    () => ({ ...data, treeKey, scanState, safetyIndex, scopeId }),
    [data, treeKey, scanState, safetyIndex, scopeId],
  );
  return useMemo(() => ({ state, actions, selectScope }), [state, actions, selectScope]);
}
