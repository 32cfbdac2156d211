import { describe, expect, it } from 'vitest';
import type { ChildEntry } from '../../types/records';
import { flattenRows, type ListRow, type ListTreeState } from './list-rows';

let nextId = 1000;
function entries(n: number, kind: 'dir' | 'file' = 'file'): ChildEntry[] {
  return Array.from({ length: n }, (_, i) => {
    const id = nextId++;
    return {
      id,
      name: `n${id}`,
      kind,
      logical_size: 0,
      subtree_bytes: 1000 - i,
      child_count: kind === 'dir' ? 5 : 0,
      file_count: 1,
      mtime_unix_secs: null,
      category: 'other',
      dominant_category: 'other',
    };
  });
}

function tree(over: Partial<ListTreeState> = {}): ListTreeState {
  return { expanded: new Set(), pageSize: new Map(), loaded: new Map(), ...over };
}

const shape = (rows: ListRow[]) => rows.map((r) => (r.kind === 'more' ? `more@${r.depth}` : `${r.depth}`));

describe('list flattening', () => {
  it.each([
    [45, undefined, 21, true],
    [45, 40, 41, true],
    [45, 60, 45, false],
    [20, undefined, 20, false],
  ])('%i children with a page of %s give %i rows (more row: %s)', (n, page, count, more) => {
    const top = entries(n);
    const rows = flattenRows(0, top, tree({ pageSize: new Map(page ? [[0, page]] : []) }));
    expect(rows).toHaveLength(count);
    expect(rows.at(-1)?.kind === 'more').toBe(more);
  });

  it('a parent with children still to fetch keeps its "more" row once every loaded one shows', () => {
    const top = entries(20);
    const rows = flattenRows(0, top, tree({ unfetched: new Set([0]) }));
    expect(rows).toHaveLength(21);
    expect(rows.at(-1)).toEqual({ kind: 'more', parentId: 0, depth: 0 });
  });

  it('nests loaded children of expanded folders below their row, one level deeper', () => {
    const top = entries(3, 'dir');
    const inner = entries(25);
    const open = top[1] as ChildEntry;
    const rows = flattenRows(
      0,
      top,
      tree({ expanded: new Set([open.id, (top[2] as ChildEntry).id]), loaded: new Map([[open.id, inner]]) }),
    );
    // The third folder is expanded but not loaded yet: no rows under it.
    expect(shape(rows)).toEqual(['0', '0', ...Array(20).fill('1'), 'more@1', '0']);
    expect(rows[22]).toEqual({ kind: 'more', parentId: open.id, depth: 1 });
  });

  it('stops once more than 600 rows exist, without "more" rows on the levels cut short', () => {
    const top = entries(40, 'dir');
    const loaded = new Map(top.map((t) => [t.id, entries(100)] as const));
    const rows = flattenRows(
      0,
      top,
      tree({
        expanded: new Set(top.map((t) => t.id)),
        loaded,
        pageSize: new Map([[0, 40], ...top.map((t) => [t.id, 100] as const)]),
      }),
    );
    // Five folders of 1 + 100 rows make 505; the sixth folder's list stops at row 601.
    expect(rows).toHaveLength(601);
    expect(rows.some((r) => r.kind === 'more')).toBe(false);
  });

  it('at exactly 600 rows keeps going and ends the level with its "more" row', () => {
    const top = entries(31, 'dir');
    const big = top[0] as ChildEntry;
    const rows = flattenRows(
      0,
      top,
      tree({
        expanded: new Set([big.id]),
        loaded: new Map([[big.id, entries(570)]]),
        pageSize: new Map([
          [0, 30],
          [big.id, 570],
        ]),
      }),
    );
    expect(rows).toHaveLength(601);
    expect(rows.at(-1)).toEqual({ kind: 'more', parentId: 0, depth: 0 });
  });
});
