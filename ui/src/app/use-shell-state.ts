// The shell: the shared state, the start-up sequence, the event subscriptions, the data the result
// views need (root data, scope children, treemap slice) and the navigation operations.
//
// Every request that can be overtaken by a newer one checks a sequence number or an `alive` flag
// before it touches the state, so a stale answer never overwrites a newer one.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridge } from '../bridge';
import { asCompletion, asProgress, commands, errorText } from '../lib/commands';
import { APP_NAME } from '../lib/format';
import { drillTarget, nonEmptyBySize, withPage } from '../lib/navigation';
import { buildSafetyIndex } from '../lib/safety';
import { deriveScanState, isUsableScan } from '../lib/scan-state';
import type { Shell, ShellActions, ShellData, ShellState, ViewMode } from '../lib/shell-context';
import type { DetailsResponse } from '../types/records';
import { useBasketActions } from './use-basket-actions';

const INITIAL: ShellData = {
  summary: null,
  progress: null,
  errorMessage: null,
  scanRootText: '',
  scanRoots: [],
  rootsLoading: true,
  runtime: null,
  permissionMessage: null,
  scanning: false,
  lastScan: null,
  noticeKey: null,
  stack: [],
  pane: { width: 800, height: 600 },
  treemapSlice: null,
  scopeChildren: null,
  rootChildren: null,
  rootFiles: null,
  rootCategoryTotals: null,
  cleanupReport: null,
  selected: null,
  viewMode: 'home',
  basketItems: [],
  sizesChanged: false,
  reviewOpen: false,
  snapshotsOpen: false,
  commitReport: null,
  movedPaths: [],
  victory: null,
  commitBusy: false,
  snapshotSlots: null,
  snapshotStatus: null,
  diffReport: null,
  snapshotBusy: false,
  reportBusy: false,
  folderPrompt: null,
};

export const PICK_FOLDER_TITLE = 'Choose a folder to scan';
const CHILDREN_LIMIT = 200;
const ROOT_LARGEST_LIMIT = 60;
const ROOT_FILES = 30;
// Space the map view keeps beside and below the tiles (rail and inspector).
const MAP_RAIL_WIDTH = 336;
const MAP_INSPECTOR_HEIGHT = 264;

type Patch = Partial<ShellData> | ((s: ShellData) => Partial<ShellData>);

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(target.type);
  }
  return false;
}

const NOT_DRAGGABLE = 'button, input, select, textarea, a, summary, details, [role="button"], [data-no-drag]';

export function useShellState(): Shell {
  const [data, setData] = useState<ShellData>(INITIAL);
  const dataRef = useRef(data);
  dataRef.current = data;

  const patch = useCallback((p: Patch) => {
    setData((s) => ({ ...s, ...(typeof p === 'function' ? p(s) : p) }));
  }, []);
  const setError = useCallback((message: string | null) => patch({ errorMessage: message }), [patch]);
  const fail = useCallback((e: unknown) => patch({ errorMessage: errorText(e) }), [patch]);

  // Navigation requests share one sequence: a newer one (or a jump) makes older answers stale.
  const navSeq = useRef(0);
  const summarySeq = useRef(0);
  // Which start request a "scan://done" answered: a scan that ends before start_scan's reply
  // arrives must not leave the UI scanning.
  const scanEpoch = useRef(0);
  const doneEpoch = useRef(-1);

  const reloadTree = useCallback(async () => {
    const seq = ++summarySeq.current;
    try {
      const summary = await commands.getTreeSummary();
      const root = await commands.getNodeDetails(summary.root_id);
      if (seq !== summarySeq.current) return;
      navSeq.current += 1;
      patch({ summary, stack: [root], selected: root });
    } catch (e) {
      if (seq === summarySeq.current) fail(e);
    }
  }, [patch, fail]);

  const onDone = useCallback(
    (payload: unknown) => {
      const completion = asCompletion(payload);
      if (!completion) return;
      doneEpoch.current = scanEpoch.current;
      patch({ lastScan: completion, scanning: false, viewMode: 'home' });
      if (!isUsableScan(completion)) return;
      patch({ basketItems: [], commitReport: null });
      void reloadTree();
    },
    [patch, reloadTree],
  );

  // Start-up sequence, once.
  useEffect(() => {
    let alive = true;
    const unsubscribe: (() => void)[] = [];
    void (async () => {
      const seq = ++summarySeq.current;
      try {
        const summary = await commands.getTreeSummary();
        const root = await commands.getNodeDetails(summary.root_id);
        if (!alive) return;
        if (seq === summarySeq.current) patch({ summary, stack: [root], selected: root });
        const last = asCompletion(await commands.getLastScanSummary());
        if (!alive) return;
        if (last) patch({ lastScan: last });
        try {
          const basketItems = await commands.basketList();
          if (alive) patch({ basketItems });
        } catch (e) {
          if (alive) fail(e);
        }
        try {
          const snapshotSlots = await commands.getSnapshotSlots();
          if (alive) patch({ snapshotSlots });
        } catch (e) {
          if (alive) fail(e);
        }
      } catch (e) {
        // The drive list and the scan events are still needed to recover by scanning.
        if (alive) fail(e);
      }
      if (!alive) return;
      const [roots, runtime] = await Promise.allSettled([commands.listScanRoots(), commands.getRuntimeStatus()]);
      if (!alive) return;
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
      unsubscribe.push(
        bridge.listen('scan://progress', (payload) => {
          const progress = asProgress(payload);
          if (progress) patch({ progress });
        }),
        bridge.listen('scan://done', onDone),
      );
    })();
    return () => {
      alive = false;
      for (const off of unsubscribe) off();
    };
  }, [patch, fail, onDone]);

  // A permission granted in the system settings shows without a restart.
  useEffect(() => {
    const onFocus = () => {
      commands.getRuntimeStatus().then(
        (runtime) => patch({ runtime }),
        () => undefined,
      );
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [patch]);

  // Window title.
  useEffect(() => {
    const text = data.scanRootText.trim();
    bridge.setTitle(text ? `${APP_NAME} — ${text}` : APP_NAME);
  }, [data.scanRootText]);

  // Root data for the Home view and the map rail.
  const summaryKey = data.summary
    ? `${data.summary.node_count}:${data.summary.root_bytes}:${data.summary.tree_source}`
    : null;
  useEffect(() => {
    if (summaryKey === null) return;
    let alive = true;
    Promise.all([
      commands.getChildren(0, 0, CHILDREN_LIMIT),
      commands.getCategoryTotals(0),
      commands.getCleanupReport(),
      commands.getLargestItems(0, ROOT_LARGEST_LIMIT),
    ]).then(
      ([children, totals, report, largest]) => {
        if (!alive) return;
        patch({
          rootChildren: nonEmptyBySize(children.children),
          rootCategoryTotals: totals,
          cleanupReport: report,
          movedPaths: [],
          rootFiles: largest.items.filter((i) => i.kind === 'file').slice(0, ROOT_FILES),
        });
      },
      (e: unknown) => {
        if (alive) fail(e);
      },
    );
    return () => {
      alive = false;
    };
  }, [summaryKey, patch, fail]);

  // Children of the current scope.
  const scopeId = data.stack.length > 0 ? (data.stack[data.stack.length - 1]?.id ?? 0) : 0;
  const stackLength = data.stack.length;
  const summary = data.summary;
  useEffect(() => {
    if (!summary) return;
    let alive = true;
    patch({ scopeChildren: null });
    commands.getChildren(scopeId, 0, CHILDREN_LIMIT).then(
      (page) => {
        if (alive) patch({ scopeChildren: withPage(null, page) });
      },
      (e: unknown) => {
        if (alive) fail(e);
      },
    );
    return () => {
      alive = false;
    };
  }, [summary, scopeId, stackLength, patch, fail]);

  // Treemap slice of the current scope, kept ready whatever view is shown. A counter drops stale
  // answers, but a failure is reported even when stale.
  const sliceSeq = useRef(0);
  const { width: paneWidth, height: paneHeight } = data.pane;
  useEffect(() => {
    if (!summary || stackLength === 0 || paneWidth < 10 || paneHeight < 10) return;
    const seq = ++sliceSeq.current;
    const maxRects = Math.min(10000, Math.max(256, Math.floor((paneWidth * paneHeight) / 400)));
    commands
      .getTreemapSlice({
        nodeId: scopeId,
        viewport: {
          width: Math.max(240, paneWidth - MAP_RAIL_WIDTH),
          height: Math.max(220, paneHeight - MAP_INSPECTOR_HEIGHT),
        },
        maxRects,
        maxDepth: 0,
        maxChildren: 6,
      })
      .then(
        (treemapSlice) => {
          if (seq === sliceSeq.current) patch({ treemapSlice });
        },
        (e: unknown) => fail(e),
      );
  }, [summary, scopeId, stackLength, paneWidth, paneHeight, patch, fail]);

  // Operations.
  const select = useCallback(
    (id: number) => {
      const seq = ++navSeq.current;
      commands.getNodeDetails(id).then(
        (selected) => {
          if (seq === navSeq.current) patch({ selected });
        },
        (e: unknown) => {
          if (seq === navSeq.current) fail(e);
        },
      );
    },
    [patch, fail],
  );

  const drill = useCallback(
    (id: number, exact = false) => {
      const seq = ++navSeq.current;
      drillTarget({ details: commands.getNodeDetails, children: commands.getChildren }, id, exact ? 0 : undefined).then(
        ({ node, push }) => {
          if (seq !== navSeq.current) return;
          patch((s) => ({ selected: node, stack: push ? [...s.stack, node] : s.stack }));
        },
        (e: unknown) => {
          if (seq === navSeq.current) fail(e);
        },
      );
    },
    [patch, fail],
  );

  const openFile = useCallback(
    (id: number) => {
      const seq = ++navSeq.current;
      void (async () => {
        try {
          const node = await commands.getNodeDetails(id);
          const parent = await commands.getNodeDetails(node.parent_id);
          const root: DetailsResponse = dataRef.current.stack[0] ?? (await commands.getNodeDetails(0));
          if (seq !== navSeq.current) return;
          patch({
            selected: node,
            stack: parent.id === root.id ? [root] : [root, parent],
            viewMode: 'list',
          });
        } catch (e) {
          if (seq === navSeq.current) fail(e);
        }
      })();
    },
    [patch, fail],
  );

  const jump = useCallback(
    (index: number) => {
      const { stack } = dataRef.current;
      if (!Number.isInteger(index) || index < 0 || index >= stack.length) return;
      navSeq.current += 1;
      patch((s) => ({ stack: s.stack.slice(0, index + 1) }));
    },
    [patch],
  );

  const up = useCallback(() => {
    if (dataRef.current.stack.length <= 1) return;
    navSeq.current += 1;
    patch((s) => (s.stack.length > 1 ? { stack: s.stack.slice(0, -1) } : {}));
  }, [patch]);

  const reveal = useCallback(
    (id: number) => {
      commands
        .getNodeDetails(id)
        .then((d) => commands.revealPath(d.path))
        .catch(fail);
    },
    [fail],
  );

  const startScan = useCallback(
    (path: string) => {
      patch({ sizesChanged: false });
      const root = path.trim();
      if (!root) {
        setError('scan root is required');
        return;
      }
      const epoch = ++scanEpoch.current;
      patch({ scanRootText: root, errorMessage: null, progress: null, lastScan: null, noticeKey: null });
      commands.startScan(root).then(
        () => {
          if (doneEpoch.current !== epoch) patch({ scanning: true });
        },
        (e: unknown) => fail(e),
      );
    },
    [patch, setError, fail],
  );

  const scanCurrentRoot = useCallback(() => startScan(dataRef.current.scanRootText), [startScan]);

  const pickFolder = useCallback(() => {
    const defaultPath = dataRef.current.scanRootText.trim();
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
  }, [patch, startScan, setError]);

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

  const openPrivacySettings = useCallback(() => {
    patch({ permissionMessage: null });
    commands
      .openFullDiskAccessSettings()
      .then(
        (opened) =>
          patch({
            permissionMessage: opened
              ? 'System Settings opened. Enable Ferrolune, then return here.'
              : 'This system has no such setting: Ferrolune reads what your user may read.',
          }),
        (e: unknown) => patch({ permissionMessage: `error: ${errorText(e)}` }),
      )
      .finally(() => {
        commands.getRuntimeStatus().then(
          (runtime) => patch({ runtime }),
          () => undefined,
        );
      });
  }, [patch]);

  const setView = useCallback(
    (mode: ViewMode) => {
      if (dataRef.current.viewMode === 'home' && mode !== 'home') jump(0);
      patch({ viewMode: mode });
    },
    [jump, patch],
  );


  const toggleSnapshots = useCallback(
    () => patch((s) => ({ snapshotsOpen: !s.snapshotsOpen, reviewOpen: s.snapshotsOpen ? s.reviewOpen : false })),
    [patch],
  );

  const basket = useBasketActions({ patch, dataRef, fail, scanCurrentRoot });
  const { closeReview } = basket;
  const toggleReview = useCallback(() => {
    if (dataRef.current.reviewOpen) closeReview();
    else patch({ reviewOpen: true, snapshotsOpen: false });
  }, [closeReview, patch]);

  // Central pane size, whole pixels and at least 1, changed only when a value differs.
  const observer = useRef<ResizeObserver | null>(null);
  const measurePane = useCallback(
    (element: HTMLElement | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!element) return;
      const measure = () => {
        const rect = element.getBoundingClientRect();
        const width = Math.max(1, Math.floor(rect.width));
        const height = Math.max(1, Math.floor(rect.height));
        patch((s) => (s.pane.width === width && s.pane.height === height ? {} : { pane: { width, height } }));
      };
      observer.current = new ResizeObserver(measure);
      observer.current.observe(element);
      measure();
    },
    [patch],
  );

  // Keyboard on the whole window.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
      const s = dataRef.current;
      if (e.key === 'Escape') {
        if (s.reviewOpen || s.folderPrompt) return;
        const scope = s.stack[s.stack.length - 1];
        if (s.selected && scope && s.selected.id !== scope.id) {
          navSeq.current += 1;
          patch({ selected: scope });
          e.preventDefault();
        }
        return;
      }
      if (e.key === 'Backspace' || e.key === 'u' || e.key === 'U') {
        if (isTextField(e.target)) return;
        e.preventDefault();
        up();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [patch, up]);

  // Window dragging from the bars and the scan screens (desktop window only).
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (e.button !== 0 || !bridge.isDesktop()) return;
      const target = e.target instanceof Element ? e.target : null;
      if (!target?.closest('[data-drag-region]') || target.closest(NOT_DRAGGABLE)) return;
      e.preventDefault();
      const op = e.detail >= 2 ? bridge.toggleMaximize() : bridge.startDrag();
      op.catch(() => undefined);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, []);

  const safetyIndex = useMemo(() => buildSafetyIndex(data.cleanupReport), [data.cleanupReport]);
  const scanState = useMemo(
    () => deriveScanState({ errorMessage: data.errorMessage, scanning: data.scanning, lastScan: data.lastScan }),
    [data.errorMessage, data.scanning, data.lastScan],
  );

  const actions: ShellActions = useMemo(
    () => ({
      select,
      drill,
      openFile,
      jump,
      up,
      reveal,
      startScan,
      scanCurrentRoot,
      pickFolder,
      answerFolderPrompt,
      cancelScan,
      openPrivacySettings,
      setView,
      toggleReview,
      toggleSnapshots,
      addToBasket: basket.addAndReview,
      stageOne: basket.stageOne,
      stageGroup: basket.stageGroup,
      toggleBasketItem: basket.toggleItem,
      removeBasketItems: basket.removeItems,
      clearBasket: basket.clearBasket,
      commitBasket: basket.commit,
      openTrash: basket.openTrash,
      closeReview: basket.closeReview,
      rescanFromVictory: basket.rescanFromVictory,
      saveSnapshot: basket.saveSnapshot,
      loadSnapshot: basket.loadSnapshot,
      captureSnapshot: basket.captureSnapshot,
      clearSnapshotSlot: basket.clearSlot,
      generateReport: basket.generateReport,
      saveReport: basket.saveReport,
      openReview: () => patch({ reviewOpen: true, snapshotsOpen: false }),
      setScanRootText: (text: string) => patch({ scanRootText: text }),
      setError,
      openNotice: (key: string | null) => patch({ noticeKey: key }),
      measurePane,
      update: (p: Partial<ShellData>) => patch(p),
    }),
    [
      select,
      drill,
      openFile,
      jump,
      up,
      reveal,
      startScan,
      scanCurrentRoot,
      pickFolder,
      answerFolderPrompt,
      cancelScan,
      openPrivacySettings,
      setView,
      toggleReview,
      toggleSnapshots,
      basket,
      setError,
      measurePane,
      patch,
    ],
  );

  const state: ShellState = useMemo(
    () => ({ ...data, scanState, safetyIndex, scopeId }),
    [data, scanState, safetyIndex, scopeId],
  );
  return useMemo(() => ({ state, actions }), [state, actions]);
}
