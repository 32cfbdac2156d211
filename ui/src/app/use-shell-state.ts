// The shell's shared state (see lib/shell-state.ts), composed of the tree on show (use-tree), where
// the user is in it (use-navigation), the scan's start, end and target (use-scan-control) and how
// sizes are shown (use-size-display), plus the global error message. This hook ties them together
// where one event concerns several: the start-up sequence and the end of a scan. What one feature
// alone needs lives in that feature's hook.
//
// Requests that a newer one may overtake go through one createLatest() each, so a stale answer
// never overwrites a newer one.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { asCompletion, commands, errorText, scanEvents } from '../lib/commands';
import { createLatest } from '../lib/latest-request';
import { deriveScanState, isUsableScan } from '../lib/scan-state';
import type { Shell, ShellActions, ShellState } from '../lib/shell-state';
import type { ScanCompletion } from '../types/records';
import { useNavigation } from './use-navigation';
import { useScanControl } from './use-scan-control';
import { useSizeDisplay } from './use-size-display';
import { fetchTree, useTree, type LoadedTree } from './use-tree';

/** The shared state and actions, plus the one operation only the window's keys need. */
export interface ShellOwner extends Shell {
  /** Escape: selects the scope again when something inside it is selected; true when it did. */
  selectScope(): boolean;
}

export function useShellState(): ShellOwner {
  const [errorMessage, setError] = useState<string | null>(null);
  const fail = useCallback((e: unknown) => setError(errorText(e)), []);

  const tree = useTree(fail);
  const navigation = useNavigation(tree.state.summary, fail);
  const { setView } = navigation.actions;
  const scan = useScanControl({ tree: tree.latest, setView, setError, fail });
  const sizeDisplay = useSizeDisplay();

  const { show, load, countFinishedScan } = tree;
  const { showRoot } = navigation;
  const showTree = useCallback(
    ({ summary, root }: LoadedTree) => {
      show(summary);
      showRoot(root);
    },
    [show, showRoot],
  );

  /** A finished scan's tree: the summary and the root's details, the root as the only scope. The
   * scan target becomes what the tree is a scan of, wherever the scan was started. */
  const { followTree, ended, resume, takeLastScan, takeRoots, onProgress } = scan;
  const reloadTree = useCallback(() => {
    load().then((loaded) => {
      showTree(loaded);
      followTree(loaded.summary);
    }, fail);
  }, [load, showTree, followTree, fail]);

  const onDone = useCallback(
    (completion: ScanCompletion) => {
      ended(completion);
      setView('home');
      if (!isUsableScan(completion)) return;
      countFinishedScan();
      reloadTree();
    },
    [ended, setView, countFinishedScan, reloadTree],
  );

  // Start-up sequence, once. Each step goes through `startUp`, which the cleanup drops: no answer
  // lands after the shell is gone, and the sequence stops at its next step.
  useEffect(() => {
    const startUp = createLatest();
    let unsubscribe = () => {};
    void (async () => {
      try {
        // Nothing else loads the tree before this: the scan events are listened to only below.
        const loaded = await startUp.run(fetchTree);
        showTree(loaded);
        resume(loaded.summary);
        const last = asCompletion(await startUp.run(() => commands.getLastScanSummary()));
        // A scan that runs now ends in its own completion; the last one belongs to the tree on show.
        if (last && !loaded.summary.scan_in_progress) takeLastScan(last);
      } catch (e) {
        // The drive list and the scan events are still needed to recover by scanning.
        fail(e);
      }
      const [roots, runtime] = await startUp.run(() =>
        Promise.allSettled([commands.listScanRoots(), commands.getRuntimeStatus()]),
      );
      takeRoots(roots, runtime);
      const stopDone = scanEvents.onDone(onDone);
      const stopProgress = scanEvents.onProgress(onProgress);
      unsubscribe = () => {
        stopDone();
        stopProgress();
      };
    })();
    return () => {
      startUp.drop();
      unsubscribe();
    };
  }, [showTree, resume, takeLastScan, takeRoots, fail, onDone, onProgress]);

  const actions: ShellActions = useMemo(
    () => ({ ...navigation.actions, ...scan.actions, ...sizeDisplay.actions, setError, fail }),
    [navigation.actions, scan.actions, sizeDisplay.actions, fail],
  );

  const { scanning, lastScan } = scan.state;
  const scanState = useMemo(
    () => deriveScanState({ errorMessage, scanning, lastScan }),
    [errorMessage, scanning, lastScan],
  );
  const state: ShellState = useMemo(
    () => ({ ...tree.state, ...navigation.state, ...scan.state, ...sizeDisplay.state, errorMessage, scanState }),
    [tree.state, navigation.state, scan.state, sizeDisplay.state, errorMessage, scanState],
  );
  const { selectScope } = navigation;
  return useMemo(() => ({ state, actions, selectScope }), [state, actions, selectScope]);
}
