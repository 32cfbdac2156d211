// The Detailed Map: the scope's whole subtree as one cushion-shaded treemap on a canvas, with an
// overlay canvas for the outlines. The pointer is followed through the hit grid (no element per
// tile): hover names the item and its size, a click selects it (the inspector and the List
// follow), a double-click (or Enter on the selected item) zooms into the folder under the pointer
// one level below the scope, "b" stages the item under the pointer. Backspace and the breadcrumb
// zoom out (the shell's Up and Jump).
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent,
} from 'react';
import { commands } from '../../lib/commands';
import { formatBytes, plural, SAFETY } from '../../lib/format';
import { createLatest } from '../../lib/latest-request';
import { useBasket, useShell } from '../../lib/shell-state';
import { isTextField } from '../../lib/text-field';
import type { DetailsResponse } from '../../types/records';
import { hitTest, indexOfNode, rectsOfNodes, zoomTarget } from './detail-geometry';
import { categoryPalette, drawOutlines, paintCushions, type Outline } from './detail-paint';
import { useMap } from './use-map-state';
import { useDetailMap } from './use-detail-map';

/** Performance entries read by the benchmarks and the browser journeys. */
export const DETAIL_DRAWN_MARK = 'ferrolune:detail-drawn';
export const DETAIL_HOVER_MEASURE = 'ferrolune:detail-hover';

const SELECTION_COLOUR = '#9db9ff';
const HOVER_COLOUR = 'rgba(255, 255, 255, 0.92)';
/** The folder holding the hovered item, so that its neighbours read as one group. */
const HOVER_FOLDER_COLOUR = 'rgba(255, 255, 255, 0.4)';
const TIP_OFFSET = 14;
const TIP_WIDTH = 320;

interface Hover {
  index: number;
  id: number;
  /** The pointer in CSS pixels inside the map. */
  left: number;
  top: number;
}

function HoverTip({
  hover,
  details,
  size,
}: {
  hover: Hover;
  details: DetailsResponse | undefined;
  size: { width: number; height: number };
}) {
  const left =
    hover.left + TIP_OFFSET + TIP_WIDTH > size.width
      ? Math.max(0, hover.left - TIP_OFFSET - TIP_WIDTH)
      : hover.left + TIP_OFFSET;
  const top =
    hover.top + TIP_OFFSET + 64 > size.height ? Math.max(0, hover.top - TIP_OFFSET - 64) : hover.top + TIP_OFFSET;
  return (
    <div className="detail-tip" role="tooltip" style={{ left, top, maxWidth: TIP_WIDTH }}>
      {details && details.id === hover.id ? (
        <>
          <div className="detail-tip-path">{details.path}</div>
          <div className="detail-tip-size">
            {formatBytes(details.subtree_bytes)}
            {details.kind === 'dir' && ` · ${plural(details.subtree_files, 'file', 'files')}`}
          </div>
        </>
      ) : (
        <div className="detail-tip-size">…</div>
      )}
    </div>
  );
}

export function DetailMap({ width, height }: { width: number; height: number }) {
  const { state, actions } = useShell();
  const basket = useBasket();
  const { showCleanable, setDetailDrawn } = useMap();
  const detail = useDetailMap({ width, height });
  const base = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const [hover, setHoverState] = useState<Hover | null>(null);
  // The keys and the redraws read the pointer's item at once, before the tip renders.
  const hoverRef = useRef<Hover | null>(null);
  const setHover = (next: Hover | null) => {
    hoverRef.current = next;
    setHoverState(next);
  };

  // Details of hovered items, kept per tree; one request at a time, the newest wins.
  const [details, setDetails] = useState<DetailsResponse | undefined>(undefined);
  const cache = useRef(new Map<number, DetailsResponse>());
  const [detailsLoad] = useState(createLatest);
  useEffect(() => cache.current.clear(), [state.treeKey]);
  const hoveredId = hover?.id ?? null;
  useEffect(() => {
    if (hoveredId === null) return;
    const known = cache.current.get(hoveredId);
    if (known) {
      setDetails(known);
      return;
    }
    detailsLoad
      .run(() => commands.getNodeDetails(hoveredId))
      .then(
        (d) => {
          cache.current.set(d.id, d);
          setDetails(d);
        },
        () => undefined,
      );
  }, [hoveredId, detailsLoad]);

  const layout = detail?.layout ?? null;
  const scale = detail?.scale ?? 1;

  useEffect(() => {
    setDetailDrawn(
      detail && { nodeId: detail.nodeId, count: detail.layout.count, minSide: detail.layout.minSide / detail.scale },
    );
  }, [detail, setDetailDrawn]);
  useEffect(() => () => setDetailDrawn(null), [setDetailDrawn]);

  useLayoutEffect(() => {
    // An index of the previous layout names another rectangle in this one; the next move finds it.
    hoverRef.current = null;
    setHoverState(null);
    const canvas = base.current;
    const context = canvas?.getContext('2d');
    if (!detail || !canvas || !context) return;
    const started = performance.now();
    const image = context.createImageData(detail.layout.width, detail.layout.height);
    paintCushions(image, detail.layout, categoryPalette());
    context.putImageData(image, 0, 0);
    const paintMs = performance.now() - started;
    const info = { nodeId: detail.nodeId, count: detail.layout.count, receiveMs: detail.receiveMs, paintMs };
    // After the frame that shows it.
    requestAnimationFrame(() => setTimeout(() => performance.mark(DETAIL_DRAWN_MARK, { detail: info })));
  }, [detail]);

  const candidates = useMemo(
    () => (layout ? rectsOfNodes(layout, state.safetyIndex.byId) : []),
    [layout, state.safetyIndex],
  );
  const selectedIndex = useMemo(
    () => (layout && state.selected ? indexOfNode(layout, state.selected.id) : -1),
    [layout, state.selected],
  );

  const outlinesFor = useCallback(
    (hovered: number): Outline[] => {
      if (!layout) return [];
      const outlines: Outline[] = [];
      if (showCleanable) {
        for (const i of candidates) {
          const cls = state.safetyIndex.byId.get(layout.id[i] ?? -1);
          outlines.push({ index: i, colour: SAFETY[cls ?? 'cleanable'].colour, width: 2 * scale });
        }
      }
      if (selectedIndex >= 0) outlines.push({ index: selectedIndex, colour: SELECTION_COLOUR, width: 2 * scale });
      if (hovered >= 0) {
        const folder = layout.parent[hovered] ?? -1;
        if (folder >= 0) outlines.push({ index: folder, colour: HOVER_FOLDER_COLOUR, width: Math.max(1, scale) });
        outlines.push({ index: hovered, colour: HOVER_COLOUR, width: Math.max(1, scale) });
      }
      return outlines;
    },
    [layout, showCleanable, candidates, selectedIndex, state.safetyIndex, scale],
  );

  const redrawOverlay = useCallback(
    (hovered: number) => {
      const context = overlay.current?.getContext('2d');
      if (context && layout) drawOutlines(context, layout, outlinesFor(hovered));
    },
    [layout, outlinesFor],
  );
  useEffect(() => redrawOverlay(hoverRef.current?.index ?? -1), [redrawOverlay]);

  const indexAt = (e: MouseEvent<HTMLElement>): { index: number; left: number; top: number } => {
    const box = e.currentTarget.getBoundingClientRect();
    const left = e.clientX - box.left;
    const top = e.clientY - box.top;
    if (!detail) return { index: -1, left, top };
    return { index: hitTest(detail.layout, detail.grid, Math.floor(left * scale), Math.floor(top * scale)), left, top };
  };

  const onMove = (e: MouseEvent<HTMLElement>) => {
    const started = performance.now();
    const { index, left, top } = indexAt(e);
    if (!layout || index < 0) {
      if (hoverRef.current) {
        setHover(null);
        redrawOverlay(-1);
      }
      return;
    }
    const id = layout.id[index] ?? 0;
    const changed = hoverRef.current?.index !== index;
    setHover({ index, id, left, top });
    if (changed) {
      redrawOverlay(index);
      // One entry at a time, so that a long session keeps no pile of them; an observer sees each.
      performance.clearMeasures(DETAIL_HOVER_MEASURE);
      performance.measure(DETAIL_HOVER_MEASURE, { start: started, end: performance.now() });
    }
  };

  const onLeave = () => {
    setHover(null);
    redrawOverlay(-1);
  };

  const onClick = (e: MouseEvent<HTMLElement>) => {
    const { index } = indexAt(e);
    if (layout && index >= 0) actions.select(layout.id[index] ?? 0);
  };

  const onDoubleClick = (e: MouseEvent<HTMLElement>) => {
    const { index } = indexAt(e);
    if (!layout || index < 0) return;
    // One level at a time: the folder below the scope that holds the item; a file just stays selected.
    const target = zoomTarget(layout, index);
    actions.drill(layout.id[target] ?? 0, true);
  };

  // Enter on the focused map zooms as a double-click on the selected item would.
  const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (e.key !== 'Enter' || !layout || selectedIndex < 0) return;
    e.preventDefault();
    actions.drill(layout.id[zoomTarget(layout, selectedIndex)] ?? 0, true);
  };

  // "b" takes the item under the pointer; without one, the window's own key takes the selection.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const hovered = hoverRef.current;
      if (!hovered || e.key !== 'b' || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
      if (isTextField(e.target) || (e.target instanceof Element && e.target.closest('[aria-modal="true"]'))) return;
      e.preventDefault();
      basket.add(hovered.id);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [basket]);

  const scopeName = state.stack[state.stack.length - 1]?.name ?? '';
  return (
    <div className="detail-map" style={{ width, height }}>
      {layout && (
        <>
          <canvas
            ref={base}
            className="detail-canvas"
            width={layout.width}
            height={layout.height}
            style={{ width: layout.width / scale, height: layout.height / scale }}
          />
          <canvas
            ref={overlay}
            className="detail-overlay"
            width={layout.width}
            height={layout.height}
            style={{ width: layout.width / scale, height: layout.height / scale }}
            role="img"
            aria-label={`Detailed map of ${scopeName || 'the scan'}: ${plural(layout.count, 'item', 'items')} drawn`}
            tabIndex={0}
            onMouseMove={onMove}
            onMouseLeave={onLeave}
            onClick={onClick}
            onDoubleClick={onDoubleClick}
            onKeyDown={onKeyDown}
          />
        </>
      )}
      {hover && <HoverTip hover={hover} details={details} size={{ width, height }} />}
      {!layout && <div className="map-empty">Laying out the map...</div>}
      {layout && layout.count === 0 && <div className="map-empty">Nothing here takes any space.</div>}
    </div>
  );
}
