// The Detailed Map's data: the backend's layout of the whole scope for the tiles' area in device
// pixels, unpacked, with its hit grid. Asked for while the Detailed Map is on show (the hook lives
// in it), again when the scope, the tree or the size changes; an answer for an earlier request is
// dropped.
import { useEffect, useState } from 'react';
import { commands } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import { useShell } from '../../lib/shell-state';
import { buildHitGrid, decodeDetail, type DetailLayout, type HitGrid } from './detail-geometry';

/** The smallest side drawn, in CSS pixels. */
export const DETAIL_MIN_SIDE_CSS = 2;
const MAX_SIDE = 16384;

export interface DetailMap {
  layout: DetailLayout;
  grid: HitGrid;
  /** Device pixels per CSS pixel the layout was made for. */
  scale: number;
  nodeId: number;
  /** Milliseconds from asking to having the grid: the reply, unpacking and indexing. */
  receiveMs: number;
}

export function deviceScale(): number {
  const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio;
  return Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
}

/** The layout for `size` (CSS pixels) of the current scope, or null until the first answer. A
 * failure sets the shell's error message and keeps the picture on show. */
export function useDetailMap(size: { width: number; height: number }): DetailMap | null {
  const { state, actions } = useShell();
  const { scopeId, treeKey } = state;
  const { fail } = actions;
  const [detail, setDetail] = useState<DetailMap | null>(null);
  const [load] = useState(createLatest);
  const { width, height } = size;
  useEffect(() => {
    if (treeKey === null || width < 1 || height < 1) return;
    const scale = deviceScale();
    const args = {
      nodeId: scopeId,
      width: Math.min(MAX_SIDE, Math.round(width * scale)),
      height: Math.min(MAX_SIDE, Math.round(height * scale)),
      minSide: Math.max(1, Math.round(DETAIL_MIN_SIDE_CSS * scale)),
    };
    const started = performance.now();
    load
      .run(async () => {
        const reply = await commands.getTreemapDetail(args);
        const layout = decodeDetail(reply);
        return {
          layout,
          grid: buildHitGrid(layout),
          scale,
          nodeId: reply.node_id,
          receiveMs: performance.now() - started,
        };
      })
      .then(setDetail, fail);
    return () => load.drop();
  }, [treeKey, scopeId, width, height, load, fail]);
  return detail;
}
