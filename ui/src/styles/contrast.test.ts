// WCAG AA contrast of the page's colours, measured on the style sheet itself: 4.5:1 for text
// against every surface it is set on, 3:1 for a control's edge against the page.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(resolve(__dirname, 'app.css'), 'utf8');

function variable(name: string): string {
  const match = new RegExp(`--${name}:\\s*(#[0-9a-fA-F]{6})\\s*;`).exec(css);
  if (!match?.[1]) throw new Error(`no colour --${name} in app.css`);
  return match[1];
}

/** A declaration of a rule in the sheet ("background" of ".btn.primary"), variables resolved. */
function declared(selector: string, property: string): string {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const block = new RegExp(`(^|\\n)${escaped}\\s*\\{([^}]*)\\}`).exec(css)?.[2];
  const value = block && new RegExp(`(^|[\\s;])${property}:\\s*([^;]+);`).exec(block)?.[2]?.trim();
  if (!value) throw new Error(`no ${property} in ${selector}`);
  const named = /^var\(--([a-z0-9-]+)\)$/.exec(value);
  return named?.[1] ? variable(named[1]) : value;
}

function luminance(hex: string): number {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

const SURFACES = ['page', 'panel', 'raised', 'raised-2', 'inset'];
const TEXT = 4.5;
const CONTROL = 3;

describe('contrast', () => {
  it.each(['text', 'heading', 'text-2', 'faint', 'link'].flatMap((fg) => SURFACES.map((bg) => [fg, bg])))(
    '--%s text on --%s',
    (fg, bg) => {
      expect(contrast(variable(fg), variable(bg))).toBeGreaterThanOrEqual(TEXT);
    },
  );

  it.each([
    ['warn', 'warn-bg'],
    ['danger-text', 'danger-bg'],
    ['ok', 'ok-bg'],
  ])('--%s text on its tint --%s', (fg, bg) => {
    expect(contrast(variable(fg), variable(bg))).toBeGreaterThanOrEqual(TEXT);
  });

  it.each(['.btn.primary', '.btn.primary:hover:not(:disabled)'])('%s: its text, and its edge on the page', (rule) => {
    const background = declared(rule, 'background');
    const text = declared('.btn.primary', 'color').replace(/^#fff$/, '#ffffff');
    expect(contrast(text, background)).toBeGreaterThanOrEqual(TEXT);
    expect(contrast(background, variable('page'))).toBeGreaterThanOrEqual(CONTROL);
  });
});
