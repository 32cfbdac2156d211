import { describe, expect, it } from 'vitest';
import type { TreemapDetailResponse } from '../../types/records';
import { buildHitGrid, decodeDetail, hitTest, rectsOfNodes, zoomTarget } from './detail-geometry';

type Rect = [x: number, y: number, w: number, h: number, id: number, depth: number, category: number];

function reply(rects: Rect[], width = 100, height = 60): TreemapDetailResponse {
  const bytes = new Uint8Array(rects.length * 14);
  const view = new DataView(bytes.buffer);
  rects.forEach(([x, y, w, h, id, depth, category], i) => {
    const at = i * 14;
    view.setUint16(at, x, true);
    view.setUint16(at + 2, y, true);
    view.setUint16(at + 4, w, true);
    view.setUint16(at + 6, h, true);
    view.setUint32(at + 8, id, true);
    view.setUint8(at + 12, depth);
    view.setUint8(at + 13, category);
  });
  return {
    node_id: 0,
    width,
    height,
    min_side: 2,
    total_bytes: 1,
    culled: 0,
    count: rects.length,
    encoding: 'rect14le',
    record_bytes: 14,
    data: btoa(String.fromCharCode(...bytes)),
  };
}

// Folder 10 fills the left 60 px; inside it folder 11 (whose one child 12 covers it whole) and
// file 13 leave a strip uncovered. File 20 fills the right 40 px; nothing is drawn below y 50.
const FIXTURE: Rect[] = [
  [0, 0, 60, 50, 10, 0, 2],
  [0, 0, 40, 50, 11, 1, 2],
  [0, 0, 40, 50, 12, 2, 2],
  [40, 0, 16, 50, 13, 1, 6],
  [60, 0, 40, 50, 4000000000, 0, 0],
];

describe('decodeDetail', () => {
  it('unpacks little-endian records with parents and which rectangles show themselves', () => {
    const layout = decodeDetail(reply(FIXTURE));
    expect(layout.count).toBe(5);
    expect([...layout.id]).toEqual([10, 11, 12, 13, 4000000000]);
    expect([...layout.parent]).toEqual([-1, 0, 1, 0, -1]);
    expect([...layout.category]).toEqual([2, 2, 2, 6, 0]);
    // 10 keeps a 4 px strip of its own; 11 is covered whole by 12.
    expect([...layout.showsSelf]).toEqual([1, 0, 1, 1, 1]);
  });

  it.each([
    ['another encoding', { encoding: 'rect16le' }],
    ['fewer bytes than rectangles', { count: 6 }],
  ])('refuses %s', (_name, change) => {
    expect(() => decodeDetail({ ...reply(FIXTURE), ...change } as TreemapDetailResponse)).toThrow();
  });
});

describe('hitTest', () => {
  const layout = decodeDetail(reply(FIXTURE));
  it.each([
    // [x, y, id expected, grid cell size]
    [0, 0, 12, 16],
    [39, 49, 12, 16],
    [40, 0, 13, 16],
    [57, 10, 10, 16], // the folder's own strip
    [60, 0, 4000000000, 16],
    [99, 49, 4000000000, 16],
    [57, 10, 10, 7], // buckets that cut rectangles at odd places
    [99, 49, 4000000000, 7],
    [41, 49, 13, 64], // one bucket for everything
  ])('(%i, %i) is node %i with %i px buckets', (x, y, id, cell) => {
    const i = hitTest(layout, buildHitGrid(layout, cell), x, y);
    expect(layout.id[i]).toBe(id);
  });

  it.each([
    [10, 55],
    [-1, 0],
    [100, 0],
  ])('(%i, %i) hits nothing', (x, y) => {
    expect(hitTest(layout, buildHitGrid(layout), x, y)).toBe(-1);
  });

  it('agrees with a search of every rectangle on a larger random nesting', () => {
    // Random guillotine cuts, three levels deep, in pre-order.
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const rects: Rect[] = [];
    const cut = (x: number, y: number, w: number, h: number, depth: number) => {
      let at = 0;
      const along = w >= h ? w : h;
      while (at < along - 2) {
        const size = Math.max(2, Math.floor(random() * (along - at)));
        const part: [number, number, number, number] = w >= h ? [x + at, y, size, h] : [x, y + at, w, size];
        // Some children leave their parent's far edge uncovered.
        if (random() < 0.9) {
          rects.push([...part, rects.length, depth, 0]);
          if (depth < 3 && part[2] > 4 && part[3] > 4) cut(...part, depth + 1);
        }
        at += size;
      }
    };
    cut(0, 0, 300, 200, 0);
    const big = decodeDetail(reply(rects, 300, 200));
    const grid = buildHitGrid(big, 16);
    for (let n = 0; n < 2000; n += 1) {
      const x = Math.floor(random() * 300);
      const y = Math.floor(random() * 200);
      let deepest = -1;
      for (let i = 0; i < big.count; i += 1) {
        const [rx, ry, rw, rh] = rects[i] as Rect;
        if (x >= rx && y >= ry && x < rx + rw && y < ry + rh) deepest = i;
      }
      expect(hitTest(big, grid, x, y)).toBe(deepest);
    }
  });
});

describe('zoomTarget and rectsOfNodes', () => {
  const layout = decodeDetail(reply(FIXTURE));
  it('zooms into the rectangle one level below the scope', () => {
    expect([0, 1, 2, 3, 4].map((i) => layout.id[zoomTarget(layout, i)])).toEqual([10, 10, 10, 10, 4000000000]);
  });
  it('finds the rectangles of the given nodes in order', () => {
    expect(rectsOfNodes(layout, new Set([13, 11, 99]))).toEqual([1, 3]);
  });
});
