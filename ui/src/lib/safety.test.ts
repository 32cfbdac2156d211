import { describe, expect, it } from 'vitest';
import type { CleanupBadge, CleanupGroup, CleanupGroupKind, CleanupReport } from '../types/records';
import { buildSafetyIndex, cleanableInside, entryClass, reclaimable, reclaimableSplit, safetyClass } from './safety';

function item(id: number, path: string, bytes: number) {
  return { id, name: path.split('/').pop() ?? '', path, bytes, mtime_unix_secs: null, kind_is_dir: true };
}

function report(groups: [CleanupBadge, ReturnType<typeof item>[]][]): CleanupReport {
  return {
    total_bytes: 0,
    groups: groups.map(([badge, items], i) => ({
      kind:
        (['dev_artifacts', 'caches', 'large_old_files', 'ios_backups', 'installers', 'trash'] as const)[i] ?? 'caches',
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
    ['trash', [item(14, '/home/u/.Trash/gone.bin', 7e9)]],
  ]),
);

describe('safety index', () => {
  it.each([
    ['claimed by a redownloadable group', 10, 'other', 'cleanable'],
    ['claimed by a check-first group', 13, 'archives', 'check_first'],
    ['unclaimed system node', 99, 'system', 'system'],
    ['unclaimed content', 99, 'video', 'neutral'],
    ['the claim wins over the system category', 11, 'system', 'cleanable'],
    ['claimed by the Trash', 14, 'other', 'cleanable'],
  ])('%s', (_name, id, category, cls) => {
    expect(safetyClass(index, id, category)).toBe(cls);
  });

  it('colours folders by their dominant category and files by their own', () => {
    const node = { id: 99, category: 'other', dominant_category: 'system' };
    expect(entryClass(index, { ...node, kind: 'dir' })).toBe('system');
    expect(entryClass(index, { ...node, kind: 'file' })).toBe('neutral');
  });

  it.each([
    // The Trash's bytes are coloured but not counted, as in the reclaimable figure.
    ['/home/u', 60_000_000 + 30_000_000 + 5 + 2e9],
    ['/home/u/.Trash', 0],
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

describe('reclaimable figure', () => {
  const group = (kind: CleanupGroupKind, badge: CleanupBadge, total: number): CleanupGroup => ({
    kind,
    badge,
    total_bytes: total,
    item_count: total > 0 ? 1 : 0,
    items: [],
  });
  // The report's own total counts the Trash; the figure must not.
  const mixed: CleanupReport = {
    total_bytes: 18.6e9,
    groups: [
      group('dev_artifacts', 'redownloadable', 2.4e9),
      group('caches', 'safe', 2.5e9),
      group('large_old_files', 'check_first', 13.4e9),
      group('ios_backups', 'check_first', 0),
      group('installers', 'safe', 0),
      group('trash', 'trash', 0.3e9),
    ],
  };

  it('counts safe and re-downloadable as safe, keeps check first apart and leaves the Trash out', () => {
    const figure = reclaimable(mixed);
    expect(figure).toMatchObject({ total: 18.3e9, safe: 4.9e9, checkFirst: 13.4e9, trash: 0.3e9 });
    expect(figure.groups.map((g) => g.kind)).toEqual(['dev_artifacts', 'caches', 'large_old_files']);
    expect(reclaimableSplit(figure)).toBe('4.9 GB safe, 13.4 GB to check first');
  });

  it.each<[string, CleanupReport | null, number, string | null]>([
    ['no report yet', null, 0, null],
    ['only safe groups: no split', { total_bytes: 3e9, groups: [group('caches', 'safe', 3e9)] }, 3e9, null],
    ['only the Trash', { total_bytes: 5e9, groups: [group('trash', 'trash', 5e9)] }, 0, null],
    [
      'all of it to check',
      { total_bytes: 2e9, groups: [group('ios_backups', 'check_first', 2e9)] },
      2e9,
      '0 B safe, 2.0 GB to check first',
    ],
  ])('%s', (_name, report, total, split) => {
    const figure = reclaimable(report);
    expect(figure.total).toBe(total);
    expect(reclaimableSplit(figure)).toBe(split);
  });
});
