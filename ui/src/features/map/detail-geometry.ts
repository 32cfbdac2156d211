// The Detailed Map's geometry: the backend's packed rectangles as typed arrays, who is whose
// parent, which rectangles show pixels of their own, and the grid that finds the rectangle under
// the pointer without a DOM element per tile.
//
//   const layout = decodeDetail(reply);            // one pass over the records
//   const grid = buildHitGrid(layout);
//   const i = hitTest(layout, grid, x, y);         // index of the deepest rectangle at (x, y), or -1
//   layout.id[i], layout.depth[i], zoomTarget(layout, i)
import type { TreemapDetailResponse } from '../../types/records';

export interface DetailLayout {
  count: number;
  width: number;
  height: number;
  minSide: number;
  x: Uint16Array;
  y: Uint16Array;
  w: Uint16Array;
  h: Uint16Array;
  id: Uint32Array;
  depth: Uint8Array;
  /** Index into CATEGORY_ORDER. */
  category: Uint8Array;
  /** Index of the enclosing rectangle, -1 at depth 0. */
  parent: Int32Array;
  /** 1 where the children drawn leave part of the rectangle uncovered (a file, a folder whose
   * small items were left out), so that its own colour shows. */
  showsSelf: Uint8Array;
}

const RECORD_BYTES = 14;

function base64Bytes(text: string): Uint8Array {
  // Chromium and recent WebKit decode natively; older engines go through atob.
  const native = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Unpacks the records. Throws when the reply is not the packing this page reads, or when its
 * data does not hold `count` records. */
export function decodeDetail(reply: TreemapDetailResponse): DetailLayout {
  if (reply.encoding !== 'rect14le' || reply.record_bytes !== RECORD_BYTES) {
    throw new Error(`unknown treemap encoding ${reply.encoding}/${reply.record_bytes}`);
  }
  const bytes = base64Bytes(reply.data);
  const count = reply.count;
  if (bytes.length !== count * RECORD_BYTES) {
    throw new Error(`treemap data holds ${bytes.length} bytes for ${count} rectangles`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const layout: DetailLayout = {
    count,
    width: reply.width,
    height: reply.height,
    minSide: reply.min_side,
    x: new Uint16Array(count),
    y: new Uint16Array(count),
    w: new Uint16Array(count),
    h: new Uint16Array(count),
    id: new Uint32Array(count),
    depth: new Uint8Array(count),
    category: new Uint8Array(count),
    parent: new Int32Array(count),
    showsSelf: new Uint8Array(count),
  };
  const lastAtDepth = new Int32Array(257).fill(-1);
  const covered = new Float64Array(count);
  for (let i = 0, at = 0; i < count; i += 1, at += RECORD_BYTES) {
    layout.x[i] = view.getUint16(at, true);
    layout.y[i] = view.getUint16(at + 2, true);
    const w = view.getUint16(at + 4, true);
    const h = view.getUint16(at + 6, true);
    layout.w[i] = w;
    layout.h[i] = h;
    layout.id[i] = view.getUint32(at + 8, true);
    const depth = view.getUint8(at + 12);
    layout.depth[i] = depth;
    layout.category[i] = view.getUint8(at + 13);
    const parent = depth === 0 ? -1 : (lastAtDepth[depth - 1] ?? -1);
    layout.parent[i] = parent;
    lastAtDepth[depth] = i;
    if (parent >= 0) covered[parent] = (covered[parent] ?? 0) + w * h;
  }
  // Siblings never overlap, so the children's areas add up to what they cover.
  for (let i = 0; i < count; i += 1) {
    layout.showsSelf[i] = (covered[i] ?? 0) < (layout.w[i] ?? 0) * (layout.h[i] ?? 0) ? 1 : 0;
  }
  return layout;
}

/** Buckets of `cell` × `cell` pixels, each listing (in ascending order) the rectangles that show
 * pixels of their own there. The deepest rectangle at a point has no child there, so it always
 * shows itself at that point: these lists are enough to find it. */
export interface HitGrid {
  cell: number;
  cols: number;
  rows: number;
  /** Bucket b lists items[start[b]] .. items[start[b + 1] - 1]. */
  start: Uint32Array;
  items: Uint32Array;
}

export function buildHitGrid(layout: DetailLayout, cell = 16): HitGrid {
  const cols = Math.max(1, Math.ceil(layout.width / cell));
  const rows = Math.max(1, Math.ceil(layout.height / cell));
  const start = new Uint32Array(cols * rows + 1);
  const span = (i: number) => {
    const x = layout.x[i] ?? 0;
    const y = layout.y[i] ?? 0;
    return {
      c0: Math.floor(x / cell),
      c1: Math.min(cols - 1, Math.floor((x + (layout.w[i] ?? 0) - 1) / cell)),
      r0: Math.floor(y / cell),
      r1: Math.min(rows - 1, Math.floor((y + (layout.h[i] ?? 0) - 1) / cell)),
    };
  };
  // Two passes: count per bucket, then fill, so the lists are one flat array.
  for (let i = 0; i < layout.count; i += 1) {
    if (!layout.showsSelf[i]) continue;
    const { c0, c1, r0, r1 } = span(i);
    for (let r = r0; r <= r1; r += 1) {
      for (let c = c0; c <= c1; c += 1) {
        const b = r * cols + c + 1;
        start[b] = (start[b] ?? 0) + 1;
      }
    }
  }
  for (let b = 0; b < cols * rows; b += 1) start[b + 1] = (start[b + 1] ?? 0) + (start[b] ?? 0);
  const items = new Uint32Array(start[cols * rows] ?? 0);
  const fill = start.slice(0, cols * rows);
  for (let i = 0; i < layout.count; i += 1) {
    if (!layout.showsSelf[i]) continue;
    const { c0, c1, r0, r1 } = span(i);
    for (let r = r0; r <= r1; r += 1) {
      for (let c = c0; c <= c1; c += 1) {
        const b = r * cols + c;
        items[fill[b] ?? 0] = i;
        fill[b] = (fill[b] ?? 0) + 1;
      }
    }
  }
  return { cell, cols, rows, start, items };
}

export function contains(layout: DetailLayout, i: number, px: number, py: number): boolean {
  const x = layout.x[i] ?? 0;
  const y = layout.y[i] ?? 0;
  return px >= x && py >= y && px < x + (layout.w[i] ?? 0) && py < y + (layout.h[i] ?? 0);
}

/** The deepest rectangle containing the pixel (px, py), or -1 where nothing was drawn. A later
 * rectangle in pre-order that contains a point lies inside every earlier one that does. */
export function hitTest(layout: DetailLayout, grid: HitGrid, px: number, py: number): number {
  if (px < 0 || py < 0 || px >= layout.width || py >= layout.height) return -1;
  const b = Math.floor(py / grid.cell) * grid.cols + Math.floor(px / grid.cell);
  for (let k = (grid.start[b + 1] ?? 0) - 1; k >= (grid.start[b] ?? 0); k -= 1) {
    const i = grid.items[k] ?? 0;
    if (contains(layout, i, px, py)) return i;
  }
  return -1;
}

/** The rectangle one level below the scope that holds rectangle `i`: what a double-click zooms
 * into. */
export function zoomTarget(layout: DetailLayout, i: number): number {
  let at = i;
  while (at >= 0 && (layout.parent[at] ?? -1) >= 0) at = layout.parent[at] ?? -1;
  return at;
}

/** Index of the first rectangle of node `id`, or -1 when it was not drawn. */
export function indexOfNode(layout: DetailLayout, id: number): number {
  return layout.id.indexOf(id);
}

/** Indices of the rectangles whose node is in `ids`, in pre-order. */
export function rectsOfNodes(layout: DetailLayout, ids: ReadonlySet<number> | ReadonlyMap<number, unknown>): number[] {
  const found: number[] = [];
  for (let i = 0; i < layout.count; i += 1) if (ids.has(layout.id[i] ?? -1)) found.push(i);
  return found;
}
