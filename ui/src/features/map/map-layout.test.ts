import { describe, expect, it } from 'vitest';
import type { ChildEntry, TreemapRect } from '../../types/records';
import {
  EVERYTHING_ELSE_ID,
  foldedChildren,
  innerBox,
  layoutMosaic,
  mapFrame,
  mosaicArea,
  mosaicCandidates,
  mosaicEntries,
  neighbourTile,
  smallerItemsLabel,
  tilePath,
  type MosaicEntry,
} from './map-layout';

function rect(over: Partial<TreemapRect>): TreemapRect {
  return {
    id: 1,
    name: 'a',
    kind: 'dir',
    depth: 1,
    x: 0,
    y: 0,
    w: 300,
    h: 200,
    bytes: 100,
    child_count: 3,
    category: 'other',
    dominant_category: 'other',
    culled_children: 0,
    culled_bytes: 0,
    ...over,
  };
}

function child(id: number, bytes: number, over: Partial<ChildEntry> = {}): ChildEntry {
  return {
    id,
    name: `c${id}`,
    kind: 'file',
    logical_size: bytes,
    subtree_bytes: bytes,
    child_count: 0,
    category: 'other',
    dominant_category: 'other',
    file_count: 1,
    mtime_unix_secs: null,
    apparent_bytes: null,
    ...over,
  };
}

const sized = (...bytes: number[]): MosaicEntry[] =>
  bytes.map((b, i) => ({ kind: 'child', child: child(i, b), bytes: b }));

describe('tiles', () => {
  it.each([
    ['a 17 px wide rectangle (inner 7 px)', rect({ w: 17, h: 60 }), null],
    ['an 18 × 18 rectangle (inner 8 × 8)', rect({ x: 10, y: 20, w: 18, h: 18 }), { x: 15, y: 25, w: 8, h: 8 }],
    [
      'the everything-else rectangle, drawn like any other',
      rect({ id: EVERYTHING_ELSE_ID, w: 500, h: 500 }),
      { x: 5, y: 5, w: 490, h: 490 },
    ],
  ])('%s', (_name, r, expected) => {
    expect(innerBox(r)).toEqual(expected);
  });

  it('fetches mosaics only for large openable folder tiles, in slice order', () => {
    const rects = [
      rect({ id: 5, w: 400, h: 300 }),
      rect({ id: 6, w: 229, h: 900 }),
      rect({ id: 7, w: 230, h: 170 }),
      rect({ id: 8, w: 500, h: 500, kind: 'file', child_count: 0 }),
      rect({ id: 9, w: 500, h: 500, child_count: 0 }),
      rect({ id: EVERYTHING_ELSE_ID, w: 500, h: 500 }),
    ];
    expect(mosaicCandidates(rects)).toEqual([5, 7]);
  });

  it('keeps a mosaic area only from 150 × 116 px inside the tile', () => {
    expect(mosaicArea({ x: 0, y: 0, w: 178, h: 214 })).toEqual({ x: 14, y: 84, w: 150, h: 116 });
    expect(mosaicArea({ x: 0, y: 0, w: 177, h: 214 })).toBeNull();
    expect(mosaicArea({ x: 0, y: 0, w: 178, h: 213 })).toBeNull();
  });

  it.each([
    [1, '1 smaller item'],
    [4, '4 smaller items'],
    [1204, '1,204 smaller items'],
  ])('labels %i folded children "%s"', (count, label) => {
    expect(smallerItemsLabel(count)).toBe(label);
  });

  it('builds paths from the scope path and collapsed chains', () => {
    expect(tilePath('/home/u', 'projects › web')).toBe('/home/u/projects/web');
    expect(tilePath('/', 'etc')).toBe('/etc');
  });

  it('lists the scope children the slice folded away', () => {
    const children = [child(1, 50), child(2, 40), child(3, 30), child(4, 0)];
    const rects = [rect({ id: 1 }), rect({ id: 77, name: 'c2 › inner' }), rect({ id: EVERYTHING_ELSE_ID })];
    expect(foldedChildren(children, rects).map((c) => c.id)).toEqual([3]);
  });
});

describe('mosaic entries', () => {
  it('keeps 7 cells, largest first, and folds the rest into "more"', () => {
    const children = [1, 9, 2, 8, 3, 7, 4, 6, 5].map((b) => child(b, b * 10));
    const entries = mosaicEntries([...children, child(99, 0)]);
    expect(entries.slice(0, 7).map((e) => e.bytes)).toEqual([90, 80, 70, 60, 50, 40, 30]);
    expect(entries[7]).toEqual({ kind: 'more', count: 2, bytes: 30 });
    expect(mosaicEntries(children.slice(0, 7)).some((e) => e.kind === 'more')).toBe(false);
  });
});

describe('mosaic layout', () => {
  it('gives a single entry the whole box', () => {
    expect(layoutMosaic(sized(10), 200, 120).map(({ x, y, w, h }) => [x, y, w, h])).toEqual([[0, 0, 200, 120]]);
  });

  it('slices columns in a wide box and rows in a tall one, 8 px apart', () => {
    const wide = layoutMosaic(sized(50, 50), 408, 100).map(({ x, y, w, h }) => [x, y, w, h]);
    expect(wide).toEqual([
      [0, 0, 200, 100],
      [208, 0, 200, 100],
    ]);
    const tall = layoutMosaic(sized(30, 10), 100, 408).map(({ x, y, w, h }) => [x, y, w, h]);
    expect(tall).toEqual([
      [0, 0, 100, 300],
      [0, 308, 100, 100],
    ]);
  });

  it('raises small shares to the minimum cell and stops when no room is left', () => {
    // A tiny first entry still gets 72 px; the rest share what is left.
    const cells = layoutMosaic(sized(1, 1000), 300, 100);
    expect(cells.map((c) => c.w)).toEqual([72, 220]);
    // Beside a 90 % column less than 72 px would remain: the first entry takes the box.
    const greedy = layoutMosaic(sized(90, 10), 300, 100);
    expect(greedy.map(({ x, w }) => [x, w])).toEqual([[0, 300]]);
  });

  it('draws nothing in a box below 72 × 56 and treats a zero total as a full share', () => {
    expect(layoutMosaic(sized(5, 5), 71, 200)).toEqual([]);
    expect(layoutMosaic(sized(5, 5), 200, 55)).toEqual([]);
    expect(layoutMosaic(sized(0, 0), 300, 100).map((c) => c.w)).toEqual([300]);
  });

  it('with 9 children in a roomy area shows 7 cells and a "more" cell counting 2', () => {
    const children = Array.from({ length: 9 }, (_, i) => child(i, 100));
    const cells = layoutMosaic(mosaicEntries(children), 1400, 300);
    expect(cells).toHaveLength(8);
    expect(cells[7]?.entry).toEqual({ kind: 'more', count: 2, bytes: 200 });
    for (const c of cells) expect(c.w).toBeGreaterThanOrEqual(72);
  });
});

describe('mapFrame', () => {
  it.each([
    ['the default window keeps the roomy sizes', { width: 1200, height: 690 }, 336, 248, { width: 864, height: 420 }],
    ['the minimum window gets the compact ones', { width: 980, height: 530 }, 272, 176, { width: 708, height: 332 }],
    [
      'a tiny pane keeps the least tile area and scrolls',
      { width: 300, height: 200 },
      272,
      176,
      { width: 240, height: 220 },
    ],
  ])('%s', (_name, pane, railWidth, inspectorHeight, tiles) => {
    expect(mapFrame(pane)).toEqual({ railWidth, inspectorHeight, tiles });
  });
});

describe('neighbourTile', () => {
  // Three tiles on top, one wide tile below, and a nested tile inside the first.
  //   [1][2][3]
  //   [   4   ]
  const tiles = [
    { id: 1, depth: 0, box: { x: 0, y: 0, w: 100, h: 100 } },
    { id: 2, depth: 0, box: { x: 100, y: 0, w: 100, h: 100 } },
    { id: 3, depth: 0, box: { x: 200, y: 0, w: 100, h: 100 } },
    { id: 4, depth: 0, box: { x: 0, y: 100, w: 300, h: 60 } },
    { id: 5, depth: 1, box: { x: 10, y: 10, w: 40, h: 40 } },
  ];
  const cases: Array<[name: string, from: number, direction: 'left' | 'right' | 'up' | 'down', to: number | null]> = [
    ['right to the next tile', 1, 'right', 2],
    ['left at the edge', 1, 'left', null],
    ['down from the middle', 2, 'down', 4],
    ['down from a corner still reaches the wide tile', 3, 'down', 4],
    ['up prefers the tile straight above', 4, 'up', 2],
    ['nested tiles are another level', 5, 'right', null],
    ['unknown start', 9, 'right', null],
  ];
  it.each(cases)('%s', (_name, from, direction, to) => {
    expect(neighbourTile(tiles, from, direction)).toBe(to);
  });
});
