// Painting the Detailed Map: cushion shading (each rectangle a soft ridge on top of its parent's,
// lit from the top left) in the colour of its category, written straight into the pixels of an
// ImageData, and the outlines of the overlay (hover, selection, cleanup candidates).
//
//   const image = new ImageData(layout.width, layout.height);
//   paintCushions(image, layout, categoryPalette());
//   context.putImageData(image, 0, 0);
import { CATEGORIES, CATEGORY_ORDER } from '../../lib/format';
import type { DetailLayout } from './detail-geometry';

/** Height of the outermost ridge and how much lower each level's ridge is. */
const RIDGE_HEIGHT = 0.5;
const RIDGE_FALLOFF = 0.75;
/** Light from the upper left, towards the viewer (normalised below). */
const LIGHT = [-1, -2, 10] as const;
const AMBIENT = 0.22;
const DIFFUSE = 0.95;
const BACKGROUND = [11, 13, 17] as const; // the page's inset areas

export type Rgb = readonly [number, number, number];

function hexRgb(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** The category colours in CATEGORY_ORDER, the index the records carry. */
export function categoryPalette(): Rgb[] {
  return CATEGORY_ORDER.map((c) => hexRgb(CATEGORIES[c].colour));
}

/** Steps of light between none and the brightest; each category gets one colour per step. */
const LIGHT_STEPS = 256;
const BRIGHTEST = AMBIENT + DIFFUSE;
/** Folders this shallow, and at least this large, get a dark frame, so the first levels read
 * as groups. */
const FRAMED_DEPTH = 1;
const FRAMED_MIN_SIDE = 12;
const FRAME_SHADE = 0.45;

function packed(r: number, g: number, b: number): number {
  return (
    ((255 << 24) |
      (Math.min(255, Math.round(b)) << 16) |
      (Math.min(255, Math.round(g)) << 8) |
      Math.min(255, Math.round(r))) >>>
    0
  );
}

/** For each colour, its pixel (RGBA in memory order) at each step of light. */
function lightTables(palette: readonly Rgb[]): Uint32Array[] {
  return palette.map(([r, g, b]) => {
    const table = new Uint32Array(LIGHT_STEPS);
    for (let k = 0; k < LIGHT_STEPS; k += 1) {
      const light = (k / (LIGHT_STEPS - 1)) * BRIGHTEST;
      table[k] = packed(r * light, g * light, b * light);
    }
    return table;
  });
}

/** Darkens the one-pixel border of a rectangle in place. */
function frame(pixels: Uint32Array, width: number, x0: number, y0: number, w: number, h: number): void {
  const darken = (at: number) => {
    const p = pixels[at] ?? 0;
    pixels[at] = packed((p & 255) * FRAME_SHADE, ((p >>> 8) & 255) * FRAME_SHADE, ((p >>> 16) & 255) * FRAME_SHADE);
  };
  for (let x = x0; x < x0 + w; x += 1) {
    darken(y0 * width + x);
    darken((y0 + h - 1) * width + x);
  }
  for (let y = y0 + 1; y < y0 + h - 1; y += 1) {
    darken(y * width + x0);
    darken(y * width + x0 + w - 1);
  }
}

/**
 * Paints every rectangle that shows pixels of its own, parents before children, so each pixel ends
 * in the colour of the deepest item there. The surface over a rectangle is the sum of the ridges
 * of the viewport, its ancestors and itself: z = Σ s1·t + s2·t² along each axis, whose normal gives
 * the light. The folders of the first levels then get a dark frame. Unpainted pixels keep the
 * background.
 */
export function paintCushions(image: ImageData, layout: DetailLayout, palette: readonly Rgb[]): void {
  const { width, height } = image;
  const pixels = new Uint32Array(image.data.buffer, image.data.byteOffset, width * height);
  pixels.fill(packed(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2]));
  const tables = lightTables(palette);
  const fallback = tables[tables.length - 1] ?? new Uint32Array(LIGHT_STEPS);
  const norm = Math.hypot(LIGHT[0], LIGHT[1], LIGHT[2]);
  const lx = LIGHT[0] / norm;
  const ly = LIGHT[1] / norm;
  const lz = LIGHT[2] / norm;
  const toStep = (LIGHT_STEPS - 1) / BRIGHTEST;

  // Surface coefficients per nesting level; level 0 is the viewport's own ridge.
  const levels = 258;
  const s1x = new Float64Array(levels);
  const s2x = new Float64Array(levels);
  const s1y = new Float64Array(levels);
  const s2y = new Float64Array(levels);
  const ridge = (level: number, h: number, x0: number, x1: number, y0: number, y1: number) => {
    s1x[level] = (s1x[level - 1] ?? 0) + (4 * h * (x1 + x0)) / (x1 - x0);
    s2x[level] = (s2x[level - 1] ?? 0) - (4 * h) / (x1 - x0);
    s1y[level] = (s1y[level - 1] ?? 0) + (4 * h * (y1 + y0)) / (y1 - y0);
    s2y[level] = (s2y[level - 1] ?? 0) - (4 * h) / (y1 - y0);
  };
  ridge(0, RIDGE_HEIGHT, 0, width, 0, height);

  const heights = new Float64Array(levels);
  for (let d = 0; d < levels; d += 1) heights[d] = RIDGE_HEIGHT * RIDGE_FALLOFF ** d;
  const column = new Float64Array(width);
  const framed: number[] = [];

  for (let i = 0; i < layout.count; i += 1) {
    const x0 = layout.x[i] ?? 0;
    const y0 = layout.y[i] ?? 0;
    const w = layout.w[i] ?? 0;
    const h = layout.h[i] ?? 0;
    const depth = layout.depth[i] ?? 0;
    const level = depth + 1;
    ridge(level, heights[level] ?? 0, x0, x0 + w, y0, y0 + h);
    const hasChildren = i + 1 < layout.count && (layout.parent[i + 1] ?? -1) === i;
    if (hasChildren && depth <= FRAMED_DEPTH && w >= FRAMED_MIN_SIDE && h >= FRAMED_MIN_SIDE) framed.push(i);
    if (!layout.showsSelf[i]) continue;
    const table = tables[layout.category[i] ?? 0] ?? fallback;
    const ax = s1x[level] ?? 0;
    const bx = s2x[level] ?? 0;
    const ay = s1y[level] ?? 0;
    const by = s2y[level] ?? 0;
    for (let x = 0; x < w; x += 1) column[x] = -(2 * bx * (x0 + x + 0.5) + ax);
    for (let y = y0; y < y0 + h; y += 1) {
      const ny = -(2 * by * (y + 0.5) + ay);
      const nyTerm = ny * ly + lz;
      const ny2 = ny * ny + 1;
      let at = y * width + x0;
      for (let x = 0; x < w; x += 1, at += 1) {
        const nx = column[x] as number;
        const cos = (nx * lx + nyTerm) / Math.sqrt(nx * nx + ny2);
        pixels[at] = table[((AMBIENT + (cos > 0 ? DIFFUSE * cos : 0)) * toStep) | 0] as number;
      }
    }
  }
  for (const i of framed) frame(pixels, width, layout.x[i] ?? 0, layout.y[i] ?? 0, layout.w[i] ?? 0, layout.h[i] ?? 0);
}

export interface Outline {
  index: number;
  colour: string;
  width: number;
}

/** Strokes each outline inside its rectangle (so neighbours stay visible), in device pixels. */
export function drawOutlines(
  context: CanvasRenderingContext2D,
  layout: DetailLayout,
  outlines: readonly Outline[],
): void {
  context.clearRect(0, 0, context.canvas.width, context.canvas.height);
  for (const { index, colour, width } of outlines) {
    const w = layout.w[index] ?? 0;
    const h = layout.h[index] ?? 0;
    if (w <= 0 || h <= 0) continue;
    const inset = Math.min(width / 2, w / 2, h / 2);
    context.strokeStyle = colour;
    context.lineWidth = Math.min(width, w, h);
    context.strokeRect((layout.x[index] ?? 0) + inset, (layout.y[index] ?? 0) + inset, w - 2 * inset, h - 2 * inset);
  }
}
