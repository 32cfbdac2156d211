import { describe, expect, it } from 'vitest';
import type { TreemapDetailResponse } from '../../types/records';
import { decodeDetail } from './detail-geometry';
import { paintCushions, type Rgb } from './detail-paint';

function layoutOf(
  rects: Array<[number, number, number, number, number, number, number]>,
  width: number,
  height: number,
) {
  const bytes = new Uint8Array(rects.length * 14);
  const view = new DataView(bytes.buffer);
  rects.forEach(([x, y, w, h, id, depth, category], i) => {
    view.setUint16(i * 14, x, true);
    view.setUint16(i * 14 + 2, y, true);
    view.setUint16(i * 14 + 4, w, true);
    view.setUint16(i * 14 + 6, h, true);
    view.setUint32(i * 14 + 8, id, true);
    view.setUint8(i * 14 + 12, depth);
    view.setUint8(i * 14 + 13, category);
  });
  const reply: TreemapDetailResponse = {
    node_id: 0,
    width,
    height,
    min_side: 1,
    total_bytes: 1,
    culled: 0,
    count: rects.length,
    encoding: 'rect14le',
    record_bytes: 14,
    data: btoa(String.fromCharCode(...bytes)),
  };
  return decodeDetail(reply);
}

// Pure colours, so that a pixel's hue tells which category painted it.
const PALETTE: Rgb[] = [
  [200, 0, 0],
  [0, 200, 0],
  [0, 0, 200],
  [200, 200, 0],
  [0, 200, 200],
  [200, 0, 200],
  [100, 100, 100],
];

function paint(layout: ReturnType<typeof layoutOf>) {
  const image = {
    width: layout.width,
    height: layout.height,
    data: new Uint8ClampedArray(layout.width * layout.height * 4),
  };
  paintCushions(image as unknown as ImageData, layout, PALETTE);
  return (x: number, y: number) => [...image.data.subarray((y * layout.width + x) * 4, (y * layout.width + x) * 4 + 4)];
}

describe('paintCushions', () => {
  // A folder (category 0) over the left 40 px whose one file (category 2) covers its top half;
  // a file of category 1 on the right; nothing below y 30.
  const layout = layoutOf(
    [
      [0, 0, 40, 30, 1, 0, 0],
      [0, 0, 40, 15, 2, 1, 2],
      [40, 0, 40, 30, 3, 0, 1],
    ],
    80,
    40,
  );
  const at = paint(layout);

  it.each([
    ['the file inside the folder', 20, 7, 2],
    ['the folder where its file leaves it uncovered', 20, 22, 0],
    ['the file on the right', 60, 15, 1],
  ])('paints %s in its category, lit and opaque', (_name, x, y, category) => {
    const [r, g, b, a] = at(x, y);
    const [pr, pg, pb] = PALETTE[category] as Rgb;
    expect(a).toBe(255);
    // Each channel the palette has off stays off; the lit ones keep the palette's proportion.
    expect([r === 0, g === 0, b === 0]).toEqual([pr === 0, pg === 0, pb === 0]);
    expect(Math.max(r ?? 0, g ?? 0, b ?? 0)).toBeGreaterThan(40);
  });

  it('leaves the background where nothing is drawn and darkens the frame of a top-level folder', () => {
    expect(at(10, 35)).toEqual([11, 13, 17, 255]);
    // The folder's left edge is framed, the same spot one pixel in is not.
    const [edge] = at(0, 22);
    const [inside] = at(1, 22);
    expect(edge ?? 0).toBeLessThan((inside ?? 0) * 0.6);
  });

  it('lights a cushion brighter towards the light (upper left) than at the far edge', () => {
    const brightness = (x: number, y: number) =>
      at(x, y)
        .slice(0, 3)
        .reduce((s, v) => s + (v ?? 0), 0);
    expect(brightness(50, 8)).toBeGreaterThan(brightness(78, 28));
  });
});
