// The Map feature's state and queries: the central pane's size, the treemap slice of the current
// scope (kept ready whatever view is shown, so the Map opens drawn), the root's category totals for
// the rail, and the view-local queries of the tiles' mosaic and the inspector.
//
// Every query that follows the scope, the tree or the selection goes through createLatest(), so
// an answer for an earlier scope never replaces the current one.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { commands } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import { isOpenableFolder, nonEmptyBySize } from '../../lib/navigation';
import { useShell } from '../../lib/shell-state';
import type { CategoryTotalsResponse, ChildEntry, TreemapRect, TreemapResponse } from '../../types/records';
import { MOSAIC_CHILDREN_LIMIT, mapFrame, mosaicCandidates } from './map-layout';
import { requiredContext } from '../../lib/required-context';
import { shownBytes, type SizeMode } from '../../lib/size-mode';

const BIGGEST_PAGE = 50;
const BIGGEST_ROWS = 4;

export interface PaneSize {
  width: number;
  height: number;
}

/** The simple Map (a few tiles with mosaics) or the Detailed Map (the whole subtree). */
export type MapMode = 'simple' | 'detailed';

export interface DetailDrawn {
  nodeId: number;
  /** Rectangles drawn: files and folders. */
  count: number;
  /** The smallest side drawn, in CSS pixels; more than asked when the reply had to be coarser. */
  minSide: number;
}

export interface MapState {
  pane: PaneSize;
  /** Kept for the session: the window's state lives as long as the page, the tab's storage as
   * long as the tab (a reload in serve mode keeps it too). */
  mode: MapMode;
  setMode(mode: MapMode): void;
  /** The Detailed Map outlines the cleanup report's candidates. */
  showCleanable: boolean;
  setShowCleanable(show: boolean): void;
  /** What the Detailed Map on show drew, for the rail; null while it draws nothing. */
  detailDrawn: DetailDrawn | null;
  setDetailDrawn(drawn: DetailDrawn | null): void;
  /** Ref callback for the central pane, whose size this state follows. */
  measurePane(element: HTMLElement | null): void;
  slice: TreemapResponse | null;
  rootCategoryTotals: CategoryTotalsResponse | null;
}

const [MapContext, useMap] = requiredContext<MapState>('Map');
export { useMap };

/** The central pane's size in whole pixels, at least 1, changed only when a value differs. */
function usePaneSize(): [PaneSize, (element: HTMLElement | null) => void] {
  const [pane, setPane] = useState<PaneSize>({ width: 800, height: 600 });
  const observer = useRef<ResizeObserver | null>(null);
  const measurePane = useCallback((element: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!element) return;
    const measure = () => {
      const rect = element.getBoundingClientRect();
      const width = Math.max(1, Math.floor(rect.width));
      const height = Math.max(1, Math.floor(rect.height));
      setPane((p) => (p.width === width && p.height === height ? p : { width, height }));
    };
    observer.current = new ResizeObserver(measure);
    observer.current.observe(element);
    measure();
  }, []);
  return [pane, measurePane];
}

const MODE_STORAGE_KEY = 'ferrolune.mapMode';

function storedMode(): MapMode {
  try {
    return window.sessionStorage.getItem(MODE_STORAGE_KEY) === 'detailed' ? 'detailed' : 'simple';
  } catch {
    return 'simple';
  }
}

function useMapMode(): [MapMode, (mode: MapMode) => void] {
  const [mode, setModeState] = useState<MapMode>(storedMode);
  const setMode = useCallback((next: MapMode) => {
    setModeState(next);
    try {
      window.sessionStorage.setItem(MODE_STORAGE_KEY, next);
    } catch {
      // Storage may be disabled; the mode then lasts as long as the page.
    }
  }, []);
  return [mode, setMode];
}

function useMapState(): MapState {
  const { state, actions } = useShell();
  const { summary, treeKey, scopeId } = state;
  const stackLength = state.stack.length;
  const { fail } = actions;
  const [pane, measurePane] = usePaneSize();
  const [mode, setMode] = useMapMode();
  const [showCleanable, setShowCleanable] = useState(false);
  const [detailDrawn, setDetailDrawn] = useState<DetailDrawn | null>(null);
  const [slice, setSlice] = useState<TreemapResponse | null>(null);
  const [rootCategoryTotals, setRootCategoryTotals] = useState<CategoryTotalsResponse | null>(null);

  const [categoriesLoad] = useState(createLatest);
  useEffect(() => {
    if (treeKey === null) return;
    categoriesLoad.run(() => commands.getCategoryTotals(0)).then(setRootCategoryTotals, fail);
    return () => categoriesLoad.drop();
  }, [treeKey, categoriesLoad, fail]);

  // A failure is reported even when a newer slice was asked for since.
  const [sliceLoad] = useState(createLatest);
  const { width: paneWidth, height: paneHeight } = pane;
  useEffect(() => {
    if (!summary || stackLength === 0 || paneWidth < 10 || paneHeight < 10) return;
    const maxRects = Math.min(10000, Math.max(256, Math.floor((paneWidth * paneHeight) / 400)));
    sliceLoad
      .run(() =>
        commands
          .getTreemapSlice({
            nodeId: scopeId,
            viewport: mapFrame({ width: paneWidth, height: paneHeight }).tiles,
            maxRects,
            maxDepth: 0,
            maxChildren: 6,
          })
          .catch((e: unknown) => {
            fail(e);
            return null;
          }),
      )
      .then((answer) => answer && setSlice(answer));
  }, [summary, scopeId, stackLength, paneWidth, paneHeight, sliceLoad, fail]);

  return {
    pane,
    measurePane,
    mode,
    setMode,
    showCleanable,
    setShowCleanable,
    detailDrawn,
    setDetailDrawn,
    slice,
    rootCategoryTotals,
  };
}

export function MapProvider({ children }: { children: ReactNode }) {
  const map = useMapState();
  return <MapContext.Provider value={map}>{children}</MapContext.Provider>;
}

/** Children of the large folder tiles, fetched one tile at a time after every new slice. */
export function useMosaicChildren(rects: readonly TreemapRect[] | null): Map<number, ChildEntry[]> {
  const [mosaic, setMosaic] = useState<Map<number, ChildEntry[]>>(new Map());
  const [mosaicLoad] = useState(createLatest);
  useEffect(() => {
    setMosaic(new Map());
    if (!rects) return;
    void (async () => {
      const found = new Map<number, ChildEntry[]>();
      for (const id of mosaicCandidates(rects)) {
        // A tile whose children cannot be read simply has no mosaic; a newer slice ends the loop.
        const page = await mosaicLoad.run(() => commands.getChildren(id, 0, MOSAIC_CHILDREN_LIMIT).catch(() => null));
        if (!page) continue;
        found.set(id, nonEmptyBySize(page.children));
        setMosaic(new Map(found));
      }
    })();
    return () => mosaicLoad.drop();
  }, [rects, mosaicLoad]);
  return mosaic;
}

/** The 4 largest entries of an openable folder in `sizes`; null while loading, [] for anything else or on failure. */
export function useBiggestInside(
  node: { id: number; kind: string; child_count: number } | null,
  sizes: SizeMode,
): ChildEntry[] | null {
  const [rows, setRows] = useState<ChildEntry[] | null>([]);
  const [biggestLoad] = useState(createLatest);
  const id = node?.id ?? -1;
  const openable = node !== null && isOpenableFolder(node);
  useEffect(() => {
    if (!openable) {
      setRows([]);
      return;
    }
    setRows(null);
    biggestLoad
      .run(() => commands.getChildren(id, 0, BIGGEST_PAGE, { order: 'size', sizes }))
      .then(
        (page) => setRows(page.children.filter((c) => shownBytes(c, sizes) > 0).slice(0, BIGGEST_ROWS)),
        () => setRows([]),
      );
    return () => biggestLoad.drop();
  }, [id, openable, sizes, biggestLoad]);
  return rows;
}
