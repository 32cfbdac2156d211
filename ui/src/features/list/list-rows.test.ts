import { describe, expect, it } from 'vitest';
import type { ChildEntry } from '../../types/records';
import {
  childPath,
  entryMark,
  flattenRows,
  leftOutByParent,
  rowStep,
  type ListRow,
  type ListTreeState,
} from './list-rows';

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
      apparent_bytes: null,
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

describe('list marks and keys', () => {
  const [file, dir] = [entries(1, 'file')[0] as ChildEntry, entries(1, 'dir')[0] as ChildEntry];
  const errors = new Map([['/s/locked', 'Permission denied (os error 13)']]);
  it.each<[string, ChildEntry, string, string | null]>([
    ['a file with bytes', file, '/s/a', null],
    ['an empty file', { ...file, subtree_bytes: 0 }, '/s/a', 'empty'],
    ['an empty file, with its length known', { ...file, subtree_bytes: 0, apparent_bytes: 0 }, '/s/a', 'empty'],
    ['a file of holes', { ...file, subtree_bytes: 0, apparent_bytes: 48 * 1024 ** 3 }, '/s/a', 'sparse'],
    ['a folder of holes', { ...dir, subtree_bytes: 0, apparent_bytes: 1 }, '/s/d', 'no blocks'],
    ['a sparse file with blocks', { ...file, subtree_bytes: 4096, apparent_bytes: 1e9 }, '/s/a', null],
    ['an empty folder', { ...dir, subtree_bytes: 0, child_count: 0 }, '/s/d', 'empty'],
    ['a link, counted as itself', { ...file, kind: 'symlink', subtree_bytes: 4096 }, '/s/l', 'link'],
    ['a folder the scan could not read', { ...dir, subtree_bytes: 0, child_count: 0 }, '/s/locked', 'unreadable'],
    ['a file of that name is no folder', { ...file, subtree_bytes: 5 }, '/s/locked', null],
  ])('%s', (_name, entry, path, label) => {
    expect(entryMark(entry, path, errors)?.label ?? null).toBe(label);
  });

  it('names what a link points to once it is known', () => {
    const link: ChildEntry = { ...file, kind: 'symlink', subtree_bytes: 8 };
    expect(entryMark(link, '/s/l', errors, 'film.mkv')?.title).toBe(
      'Symbolic link → film.mkv: counted as the link itself, never followed',
    );
  });

  it('gives every row its full path, empty entries included', () => {
    const top = entries(3);
    (top[2] as ChildEntry).subtree_bytes = 0;
    const rows = flattenRows(0, top, tree(), '/');
    expect(rows.map((r) => (r.kind === 'item' ? r.path : ''))).toEqual(top.map((e) => `/${e.name}`));
    expect(childPath('/data', 'x')).toBe('/data/x');
  });

  it.each([
    ['ArrowDown', 3, 4],
    ['ArrowUp', 0, null],
    ['ArrowDown', 24, null],
    ['PageDown', 3, 13],
    ['PageDown', 20, 24],
    ['PageUp', 3, 0],
    ['Home', 17, 0],
    ['End', 2, 24],
    ['x', 2, null],
  ])('%s from row %i of 25 goes to %s', (key, from, to) => {
    expect(rowStep(key, from, 25)).toBe(to);
  });
});

describe('mount points the scan left out', () => {
  it('are rows of the folder that holds them, after its entries and before its "more" row', () => {
    const leftOut = leftOutByParent(['/data/media', '/data/a/b', '/boot']);
    expect(leftOut.get('/data')).toEqual(['/data/media']);
    expect(leftOut.get('/')).toEqual(['/boot']);
    const top = entries(25);
    const rows = flattenRows(0, top, tree({ leftOut }), '/data');
    expect(rows.slice(-2).map((r) => r.kind)).toEqual(['left_out', 'more']);
    expect(rows.at(-2)).toEqual({ kind: 'left_out', path: '/data/media', depth: 0 });
  });
});
