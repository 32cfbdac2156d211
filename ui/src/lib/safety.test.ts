import { describe, expect, it } from 'vitest';
import type { CleanupBadge, CleanupReport } from '../types/records';
import { buildSafetyIndex, cleanableInside, entryClass, safetyClass } from './safety';

function item(id: number, path: string, bytes: number) {
  return { id, name: path.split('/').pop() ?? '', path, bytes, mtime_unix_secs: null, kind_is_dir: true };
}

function report(groups: [CleanupBadge, ReturnType<typeof item>[]][]): CleanupReport {
  return {
    total_bytes: 0,
    groups: groups.map(([badge, items], i) => ({
      kind: (['dev_artifacts', 'caches', 'large_old_files', 'ios_backups', 'installers', 'trash'] as const)[i] ?? 'caches',
      badge,
      total_bytes: items.reduce((s, x) => s + x.bytes, 0),
      item_count: items.length,
      items,
    })),
  };
}

const index = buildSafetyIndex(
  report([
    ['redownloadable', [item(10, '/home/u/Proj/node_modules/', 60_000_000)]],
    ['safe', [item(11, '/home/u/.cache', 30_000_000), item(12, '/home/u/Projects/x/Caches', 5)]],
    ['check_first', [item(13, '/home/u/old.iso', 2e9)]],
  ]),
);

describe('safety index', () => {
  it.each([
    ['claimed by a redownloadable group', 10, 'other', 'cleanable'],
    ['claimed by a check-first group', 13, 'archives', 'check_first'],
    ['unclaimed system node', 99, 'system', 'system'],
    ['unclaimed content', 99, 'video', 'neutral'],
    ['the claim wins over the system category', 11, 'system', 'cleanable'],
  ])('%s', (_name, id, category, cls) => {
    expect(safetyClass(index, id, category)).toBe(cls);
  });

  it('colours folders by their dominant category and files by their own', () => {
    const node = { id: 99, category: 'other', dominant_category: 'system' };
    expect(entryClass(index, { ...node, kind: 'dir' })).toBe('system');
    expect(entryClass(index, { ...node, kind: 'file' })).toBe('neutral');
  });

  it.each([
    ['/home/u', 60_000_000 + 30_000_000 + 5 + 2e9],
    ['/HOME/U/proj/', 60_000_000],
    ['/home/u/Proj/node_modules', 0],
    ['/home/u/Pro', 0],
    ['/home/u/Projects', 5],
    ['/elsewhere', 0],
  ])('cleanable inside %s', (path, bytes) => {
    expect(cleanableInside(index, path)).toBe(bytes);
  });

  it('is empty without a report', () => {
    expect(cleanableInside(buildSafetyIndex(null), '/')).toBe(0);
  });
});
