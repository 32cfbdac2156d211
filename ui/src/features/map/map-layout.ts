// Geometry of the Map view: which slice rectangles become tiles, where a tile's head and mosaic go,
// the slicing layout of a mosaic's cells, and which of the scope's children the map folded away.
//
//   const inner = innerBox(rect);                       // null when too small to draw
//   const cells = layoutMosaic(mosaicEntries(children), area.w, area.h);
import { plural } from '../../lib/format';
import { isOpenableFolder } from '../../lib/navigation';
import type { ChildEntry, TreemapRect } from '../../types/records';

/** Space the Map keeps beside and below the tiles: the rail, and the inspector with its margins
 * (10 px above, 12 px below). A small pane - the window near its 980 × 640 minimum - gets the
 * compact sizes, so that the tiles keep most of the room. */
const RAIL_WIDTH = { roomy: 336, compact: 272 };
const INSPECTOR_HEIGHT = { roomy: 248, compact: 176 };
const INSPECTOR_MARGINS = 22;
const COMPACT_BELOW = { width: 1000, height: 620 };
const MIN_TILES_W = 240;
const MIN_TILES_H = 220;

export interface MapFrame {
  railWidth: number;
  inspectorHeight: number;
  tiles: { width: number; height: number };
}

/** The Map's parts in a central pane of this size: the rail's width, the inspector's height and
 * the tiles' area they leave, never less than 240 × 220 (the pane then scrolls). The slice is
 * asked for the tiles' area. */
export function mapFrame(pane: { width: number; height: number }): MapFrame {
  const railWidth = pane.width < COMPACT_BELOW.width ? RAIL_WIDTH.compact : RAIL_WIDTH.roomy;
  const inspectorHeight = pane.height < COMPACT_BELOW.height ? INSPECTOR_HEIGHT.compact : INSPECTOR_HEIGHT.roomy;
  return {
    railWidth,
    inspectorHeight,
    tiles: {
      width: Math.max(MIN_TILES_W, pane.width - railWidth),
      height: Math.max(MIN_TILES_H, pane.height - inspectorHeight - INSPECTOR_MARGINS),
    },
  };
}

/** Id of the rectangle that stands for the children folded together by `maxChildren`; its
 * `child_count` is how many children it holds and its `bytes` their total. */
export const EVERYTHING_ELSE_ID = 4294967295;

export const TILE_INSET = 5;
export const TILE_MIN_INNER = 8;
export const HEAD_MIN_W = 90;
export const HEAD_MIN_H = 44;
export const MOSAIC_TILE_MIN_W = 230;
export const MOSAIC_TILE_MIN_H = 170;
export const MOSAIC_SIDE = 14;
export const MOSAIC_TOP = 84;
export const MOSAIC_MIN_W = 150;
export const MOSAIC_MIN_H = 116;
export const CELL_MIN_W = 72;
export const CELL_MIN_H = 56;
export const CELL_GAP = 8;
export const MOSAIC_MAX_CELLS = 7;
export const MOSAIC_CHILDREN_LIMIT = 200;
/** Cleanable chip and inspector badge threshold: decimal 50 MB. */
export const CLEANABLE_CHIP_BYTES = 50_000_000;
/** Joins the folders of a collapsed single-child chain in a rectangle's name. */
export const CHAIN_SEPARATOR = ' › ';

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type Direction = 'left' | 'right' | 'up' | 'down';

/**
 * The tile an arrow key moves to from `fromId`: among the tiles of the same depth whose centres lie
 * strictly in that direction, the one nearest along it, with sideways distance counting double so
 * that the tile straight ahead wins over a nearer one off to the side. Null at the edge.
 */
export function neighbourTile(
  tiles: ReadonlyArray<{ id: number; depth: number; box: Box }>,
  fromId: number,
  direction: Direction,
): number | null {
  const from = tiles.find((t) => t.id === fromId);
  if (!from) return null;
  const centre = (b: Box) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });
  const start = centre(from.box);
  let best: number | null = null;
  let bestScore = Infinity;
  for (const tile of tiles) {
    if (tile.id === fromId || tile.depth !== from.depth) continue;
    const c = centre(tile.box);
    const dx = c.x - start.x;
    const dy = c.y - start.y;
    const along = direction === 'right' ? dx : direction === 'left' ? -dx : direction === 'down' ? dy : -dy;
    const across = direction === 'left' || direction === 'right' ? Math.abs(dy) : Math.abs(dx);
    if (along <= 0) continue;
    const score = along + 2 * across;
    if (score < bestScore) {
      bestScore = score;
      best = tile.id;
    }
  }
  return best;
}

/** The tile's box inside its rectangle, or null for tiles whose inner width or height is below 8 px. */
export function innerBox(rect: TreemapRect): Box | null {
  const box = {
    x: rect.x + TILE_INSET,
    y: rect.y + TILE_INSET,
    w: rect.w - 2 * TILE_INSET,
    h: rect.h - 2 * TILE_INSET,
  };
  return box.w < TILE_MIN_INNER || box.h < TILE_MIN_INNER ? null : box;
}

export function showsHead(inner: Box): boolean {
  return inner.w >= HEAD_MIN_W && inner.h >= HEAD_MIN_H;
}

/** Ids of the tiles whose children are fetched for a mosaic, in slice order. */
export function mosaicCandidates(rects: readonly TreemapRect[]): number[] {
  return rects
    .filter(
      (r) => r.id !== EVERYTHING_ELSE_ID && isOpenableFolder(r) && r.w >= MOSAIC_TILE_MIN_W && r.h >= MOSAIC_TILE_MIN_H,
    )
    .map((r) => r.id);
}

/** The mosaic's box relative to the inner box, or null when it would be below 150 × 116 px. */
export function mosaicArea(inner: Box): Box | null {
  const w = inner.w - 2 * MOSAIC_SIDE;
  const h = inner.h - MOSAIC_TOP - MOSAIC_SIDE;
  return w >= MOSAIC_MIN_W && h >= MOSAIC_MIN_H ? { x: MOSAIC_SIDE, y: MOSAIC_TOP, w, h } : null;
}

export type MosaicEntry =
  { kind: 'child'; child: ChildEntry; bytes: number } | { kind: 'more'; count: number; bytes: number };

/** The children with bytes, largest first: 7 cells and, when more remain, one "more" entry
 * holding their count and total. */
export function mosaicEntries(children: readonly ChildEntry[]): MosaicEntry[] {
  const sized = children.filter((c) => c.subtree_bytes > 0).sort((a, b) => b.subtree_bytes - a.subtree_bytes);
  const entries: MosaicEntry[] = sized
    .slice(0, MOSAIC_MAX_CELLS)
    .map((child) => ({ kind: 'child', child, bytes: child.subtree_bytes }));
  const rest = sized.slice(MOSAIC_MAX_CELLS);
  if (rest.length > 0) {
    entries.push({ kind: 'more', count: rest.length, bytes: rest.reduce((sum, c) => sum + c.subtree_bytes, 0) });
  }
  return entries;
}

export interface MosaicCell extends Box {
  entry: MosaicEntry;
}

/**
 * Slices the box (0, 0, w, h) among the entries in order: each takes a column (in a box at least as
 * wide as high) or a row sized by its share of what is left, at least 72 × 56 px, 8 px apart. When
 * what would remain beside it is below the minimum, the entry takes the whole box and the rest are
 * not drawn. An empty list or a box below the minimum gives no cells.
 */
export function layoutMosaic(entries: readonly MosaicEntry[], w: number, h: number): MosaicCell[] {
  const cells: MosaicCell[] = [];
  let box: Box = { x: 0, y: 0, w, h };
  let remaining = entries.reduce((sum, e) => sum + e.bytes, 0);
  for (let i = 0; i < entries.length; i += 1) {
    if (box.w < CELL_MIN_W || box.h < CELL_MIN_H) break;
    const entry = entries[i] as MosaicEntry;
    if (i === entries.length - 1) {
      cells.push({ ...box, entry });
      break;
    }
    const share = remaining > 0 ? entry.bytes / remaining : 1;
    remaining -= entry.bytes;
    if (box.w >= box.h) {
      const width = Math.max(CELL_MIN_W, (box.w - CELL_GAP) * share);
      if (box.w - width - CELL_GAP < CELL_MIN_W) {
        cells.push({ ...box, entry });
        break;
      }
      cells.push({ x: box.x, y: box.y, w: width, h: box.h, entry });
      box = { x: box.x + width + CELL_GAP, y: box.y, w: box.w - width - CELL_GAP, h: box.h };
    } else {
      const height = Math.max(CELL_MIN_H, (box.h - CELL_GAP) * share);
      if (box.h - height - CELL_GAP < CELL_MIN_H) {
        cells.push({ ...box, entry });
        break;
      }
      cells.push({ x: box.x, y: box.y, w: box.w, h: height, entry });
      box = { x: box.x, y: box.y + height + CELL_GAP, w: box.w, h: box.h - height - CELL_GAP };
    }
  }
  return cells;
}

/** The tile's full path: the scope's path joined by "/" with the name, in which each " › " of a
 * collapsed folder chain becomes "/". */
export function tilePath(scopePath: string, name: string): string {
  const base = scopePath.endsWith('/') ? scopePath.slice(0, -1) : scopePath;
  return `${base}/${name.split(CHAIN_SEPARATOR).join('/')}`;
}

/** "1 smaller item", "1,204 smaller items": the label of the children folded into one tile or cell. */
export function smallerItemsLabel(count: number): string {
  return plural(count, 'smaller item', 'smaller items');
}

/** The scope's children with bytes that the slice did not lay out as their own rectangles
 * (largest first, as the scope children are). A rectangle of a collapsed chain ("a › b") carries
 * the id of the chain's last folder, so its first name stands for the child. */
export function foldedChildren(scopeChildren: readonly ChildEntry[], rects: readonly TreemapRect[]): ChildEntry[] {
  const laidOut = new Set(rects.map((r) => r.id));
  const chainHeads = new Set(
    rects.filter((r) => r.name.includes(CHAIN_SEPARATOR)).map((r) => r.name.split(CHAIN_SEPARATOR)[0]),
  );
  return scopeChildren.filter((c) => c.subtree_bytes > 0 && !laidOut.has(c.id) && !chainHeads.has(c.name));
}
