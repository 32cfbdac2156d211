import { describe, expect, it } from 'vitest';
import type { ChildEntry, DetailsResponse } from '../types/records';
import { crumbLabels, drillTarget, nonEmptyBySize, withPage, type DrillSource } from './navigation';

interface FakeNode {
  kind: 'dir' | 'file';
  bytes: number;
  children: number[];
}

/** A drill source answering from a small in-memory tree (id → node). */
function treeSource(nodes: Record<number, FakeNode>): DrillSource & { calls: number[] } {
  const calls: number[] = [];
  const details = (id: number): DetailsResponse => {
    const n = nodes[id];
    if (!n) throw new Error(`id ${id}`);
    return {
      id,
      parent_id: 0,
      name: `n${id}`,
      path: `/n${id}`,
      kind: n.kind,
      logical_size: 0,
      subtree_bytes: n.bytes,
      apparent_bytes: null,
      child_count: n.children.length,
      subtree_files: 0,
      subtree_dirs: 0,
      mtime_unix_secs: null,
      category: 'other',
    };
  };
  const entry = (id: number): ChildEntry => {
    const d = details(id);
    return { ...d, dominant_category: 'other', file_count: 0 };
  };
  return {
    calls,
    details: async (id) => details(id),
    children: async (id, offset, limit) => {
      calls.push(id);
      const kids = nodes[id]?.children ?? [];
      return { node_id: id, offset, total: kids.length, children: kids.slice(offset, offset + limit).map(entry) };
    },
  };
}

/** A chain root → 1 → 2 → … where each folder's big child holds `share` percent of it. */
function chain(depth: number, share: number): Record<number, FakeNode> {
  const nodes: Record<number, FakeNode> = {};
  let bytes = 1_000_000;
  for (let i = 0; i < depth; i += 1) {
    const big = Math.round((bytes * share) / 100);
    nodes[i] = { kind: 'dir', bytes, children: [i + 1, 1000 + i] };
    nodes[1000 + i] = { kind: 'file', bytes: bytes - big, children: [] };
    bytes = big;
  }
  nodes[depth] = { kind: 'dir', bytes, children: [2000] };
  nodes[2000] = { kind: 'file', bytes, children: [] };
  return nodes;
}

describe('drillTarget', () => {
  it.each([
    ['exactly 85 % descends', 85, 1, 1],
    ['84.9 % stops at the node itself', 84.9, 1, 0],
    ['never more than six levels', 90, 10, 6],
  ])('%s', async (_name, share, depth, landing) => {
    const { node, push } = await drillTarget(treeSource(chain(depth, share)), 0);
    expect(node.id).toBe(landing);
    expect(push).toBe(true);
  });

  it('an exact open stays at the folder it is given', async () => {
    const { node, push } = await drillTarget(treeSource(chain(3, 90)), 0, 0);
    expect([node.id, push]).toEqual([0, true]);
  });

  it('never descends into a file, and selects a file without pushing it', async () => {
    const nodes: Record<number, FakeNode> = {
      0: { kind: 'dir', bytes: 100, children: [1] },
      1: { kind: 'file', bytes: 100, children: [] },
    };
    expect((await drillTarget(treeSource(nodes), 0)).node.id).toBe(0);
    expect(await drillTarget(treeSource(nodes), 1)).toMatchObject({ node: { id: 1 }, push: false });
  });

  it('looks only at the first 50 children in stored order', async () => {
    const nodes: Record<number, FakeNode> = { 0: { kind: 'dir', bytes: 1000, children: [] } };
    for (let i = 1; i <= 50; i += 1) {
      nodes[0]!.children.push(i);
      nodes[i] = { kind: 'file', bytes: 1, children: [] };
    }
    nodes[0]!.children.push(99);
    nodes[99] = { kind: 'dir', bytes: 950, children: [100] };
    nodes[100] = { kind: 'file', bytes: 950, children: [] };
    expect((await drillTarget(treeSource(nodes), 0)).node.id).toBe(0);
  });

  it('does not descend into an empty folder', async () => {
    const nodes: Record<number, FakeNode> = {
      0: { kind: 'dir', bytes: 0, children: [1] },
      1: { kind: 'dir', bytes: 0, children: [] },
    };
    const source = treeSource(nodes);
    expect((await drillTarget(source, 0)).node.id).toBe(0);
    expect(source.calls).toEqual([]);
  });
});

describe('crumbLabels', () => {
  it('shows names, and the skipped levels of a drill as segments', () => {
    const stack = [
      { name: '/data', path: '/data' },
      { name: 'web', path: '/data/projects/web' },
      { name: 'src', path: '/data/projects/web/src' },
    ];
    expect(crumbLabels(stack)).toEqual(['/data', 'projects › web', 'src']);
  });

  it('uses "/" for an unnamed entry and the name when paths are unrelated', () => {
    expect(
      crumbLabels([
        { name: '', path: '/' },
        { name: 'x', path: '/elsewhere/x' },
      ]),
    ).toEqual(['/', 'elsewhere › x']);
    expect(
      crumbLabels([
        { name: 'a', path: '/a' },
        { name: 'b', path: '/b' },
      ]),
    ).toEqual(['a', 'b']);
  });
});

describe('nonEmptyBySize', () => {
  it('drops empty entries and sorts the rest largest first, keeping stored order for ties', () => {
    const rows = [3, 0, 9, 3].map((bytes, id) => ({ id, subtree_bytes: bytes }) as ChildEntry);
    expect(nonEmptyBySize(rows).map((r) => r.id)).toEqual([2, 0, 3]);
  });
});

describe('withPage', () => {
  const page = (bytes: number[], total: number) => ({
    node_id: 1,
    offset: 0,
    total,
    children: bytes.map((b, i) => ({ id: i, subtree_bytes: b }) as ChildEntry),
  });
  it.each([
    ['more to fetch', [9, 8], 5, false],
    ['every child fetched', [9, 8], 2, true],
    ['an empty child reached: only empty ones follow', [9, 0], 5, true],
    ['an empty page', [], 5, true],
  ])('%s', (_name, bytes, total, done) => {
    const pages = withPage(null, page(bytes, total));
    expect(pages.done).toBe(done);
    expect(pages.total).toBe(total);
    expect(pages.fetched).toBe(bytes.length);
  });

  it('appends the next page after the first', () => {
    const first = withPage(null, page([9, 8], 4));
    const both = withPage(first, page([7, 6], 4));
    expect(both.entries.map((e) => e.subtree_bytes)).toEqual([9, 8, 7, 6]);
    expect(both).toMatchObject({ fetched: 4, done: true });
  });
});
