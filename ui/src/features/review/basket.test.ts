import { describe, expect, it } from 'vitest';
import type { BasketItem, CleanupReport, CommitReport } from '../../types/records';
import { wordsFor } from '../../lib/words';
import {
  basketCoverage,
  isRedownloadablePath,
  pathSegments,
  rowBadges,
  rowLocation,
  rowName,
  victorySummary,
} from './basket';

let nextId = 1;
function item(path: string, over: Partial<BasketItem> = {}): BasketItem {
  const id = nextId++;
  return {
    id,
    node_id: id + 100,
    path,
    kind: 'dir',
    bytes: 10,
    guard: 'allowed',
    guard_reason: '',
    warnings: [],
    selected: true,
    ...over,
  };
}

describe('basket coverage', () => {
  const cases: { name: string; paths: (string | [string, Partial<BasketItem>])[]; kept: string[]; reclaim: number }[] =
    [
      { name: 'empty basket', paths: [], kept: [], reclaim: 0 },
      { name: 'siblings both move', paths: ['/a/x', '/a/y'], kept: ['/a/x', '/a/y'], reclaim: 20 },
      { name: 'folder covers a file inside, in any order', paths: ['/a/b/c.txt', '/a/b'], kept: ['/a/b'], reclaim: 10 },
      { name: 'nested three deep', paths: ['/a/b/c/d', '/a', '/a/b'], kept: ['/a'], reclaim: 10 },
      { name: 'a name prefix is not a folder prefix', paths: ['/a/bc', '/a/b'], kept: ['/a/b', '/a/bc'], reclaim: 20 },
      {
        name: 'case-insensitive duplicate: first in list order kept',
        paths: ['/Data/Foo', '/data/foo/'],
        kept: ['/Data/Foo'],
        reclaim: 10,
      },
      { name: 'the root covers everything', paths: ['/x/y', '/', '/z'], kept: ['/'], reclaim: 10 },
      {
        name: 'backslash paths nest too',
        paths: ['C:\\Users\\a\\tmp\\f', 'C:\\Users\\a\\tmp'],
        kept: ['C:\\Users\\a\\tmp'],
        reclaim: 10,
      },
      {
        name: 'unticked and blocked items neither move nor cover',
        paths: [
          ['/a', { selected: false }],
          ['/b', { guard: 'protected' }],
          ['/c', { guard: 'missing' }],
          '/a/x',
          '/b/y',
        ],
        kept: ['/a/x', '/b/y'],
        reclaim: 20,
      },
    ];
  it.each(cases)('$name', ({ paths, kept, reclaim }) => {
    const items = paths.map((p) => (typeof p === 'string' ? item(p) : item(p[0], p[1])));
    const cov = basketCoverage(items);
    expect(cov.effective.map((i) => i.path).sort()).toEqual([...kept].sort());
    expect(cov.reclaim).toBe(reclaim);
    const ticked = items.filter((i) => i.selected && i.guard === 'allowed');
    // Every ticked item is either kept or covered by a kept one, never both.
    for (const i of ticked) {
      const owner = cov.coveredBy.get(i.id);
      const isKept = cov.effective.includes(i);
      expect(isKept !== (owner !== undefined)).toBe(true);
      if (owner !== undefined) expect(cov.effective.some((k) => k.id === owner)).toBe(true);
    }
  });

  it('splits paths into trimmed lower-cased segments', () => {
    expect(pathSegments(' /Users/Ana//Library / ')).toEqual(['users', 'ana', 'library']);
    expect(pathSegments('///')).toEqual([]);
    expect(pathSegments('C:\\Temp\\')).toEqual(['c:', 'temp']);
  });
});

describe('row texts', () => {
  it.each([
    ['/Users/ana/Downloads/setup.dmg', 'setup.dmg', '~/Downloads'],
    ['/Users/ana/Downloads/', 'Downloads', '~'],
    ['/home/ana/.cache/pip', 'pip', '~/.cache'],
    ['/System/Volumes/Data/Users/ana/Movies/a.mov', 'a.mov', '~/Movies'],
    ['/System/Volumes/Data/opt/x', 'x', '/opt'],
    ['/Usersfoo/x/y', 'y', '/Usersfoo/x'],
    ['/top', 'top', '/'],
    ['/', '/', ''],
    ['C:\\Users\\ana\\AppData\\tmp.log', 'tmp.log', 'C:\\Users\\ana\\AppData'],
    ['C:\\file.bin', 'file.bin', 'C:'],
    ['relative', 'relative', ''],
  ])('%s → name %s, location %s', (path, name, location) => {
    expect(rowName(path)).toBe(name);
    expect(rowLocation(path)).toBe(location);
  });
});

describe('re-downloadable paths', () => {
  it.each([
    ['/Users/a/.cache/huggingface/hub', true],
    ['/Users/a/.ollama/models', false],
    ['/Users/a/ollama/models', true],
    ['/p/web/node_modules', true],
    ['/p/web/Node_Modules/react', true],
    ['/Users/a/.npm/_cacache', true],
    ['/Users/a/.pnpm-store/v3', true],
    ['/Users/a/Library/Caches/pip', true],
    ['/Users/a/.cache/pipenv', true],
    ['/Users/a/.cache/yarn/v6', true],
    ['/Users/a/.cargo/registry/cache', true],
    ['/Users/a/.cargo/bin', false],
    ['/srv/registry', false],
    ['/Users/a/pipeline/out', false],
    ['/Users/a/my-yarn-notes.txt', false],
  ])('%s → %s', (path, expected) => {
    expect(isRedownloadablePath(path)).toBe(expected);
  });
});

describe('row badges', () => {
  it('shows the guard, Included, Re-downloadable and the first two warnings in order', () => {
    const staged = item('/p/node_modules', { warnings: ['symlink', 'large', 'recent'] });
    expect(rowBadges(staged.path, staged, true).map((b) => b.text)).toEqual([
      'Safe',
      'Included',
      'Re-downloadable',
      'Symlink',
      'Large',
    ]);
    const blocked = item('/Users/a/Library', { guard: 'protected', warnings: ['system_adjacent'], selected: false });
    expect(rowBadges(blocked.path, blocked, false).map((b) => b.text)).toEqual(['Protected — blocked', 'App data']);
    const odd = item('/gone', { guard: 'missing', warnings: ['frozen' as never] });
    expect(rowBadges(odd.path, odd, false).map((b) => b.text)).toEqual(['Missing', 'frozen']);
    expect(rowBadges('/x/yarn', undefined, false).map((b) => b.text)).toEqual(['Re-downloadable']);
  });
});

describe('victory summary', () => {
  const cleanup: CleanupReport = {
    total_bytes: 0,
    groups: [
      {
        kind: 'dev_artifacts',
        badge: 'safe',
        total_bytes: 0,
        item_count: 1,
        items: [{ id: 501, name: 'target', path: '/p/target', bytes: 0, mtime_unix_secs: null, kind_is_dir: true }],
      },
    ],
  };
  it('sums trashed items per group label, largest first, and ignores the rest', () => {
    const a = item('/p/target', { node_id: 501, bytes: 100 });
    const b = item('/x/one', { bytes: 300 });
    const c = item('/x/two', { bytes: 50 });
    const report: CommitReport = {
      attempted: 3,
      trashed: 2,
      preflight_blocked: 0,
      trash_failed: 1,
      skipped_unselected: 0,
      skipped_guard: 0,
      skipped_changed: 0,
      trash_backend_available: true,
      shared_link_bytes: 0,
      free_space: [],
      items: [
        { id: a.id, path: a.path, status: 'trashed', message: '', trashed_to: '' },
        { id: b.id, path: b.path, status: 'trashed', message: '', trashed_to: '' },
        { id: c.id, path: c.path, status: 'trash_failed', message: 'busy', trashed_to: '' },
      ],
    };
    expect(victorySummary([a, b, c], report, cleanup, wordsFor('macos'))).toEqual({
      freed: 400,
      moved: 2,
      groups: [
        { label: 'Other items', bytes: 300 },
        { label: 'Old project files', bytes: 100 },
      ],
    });
    expect(victorySummary([a], { ...report, trashed: 0, items: [] }, cleanup, wordsFor('macos'))).toBeNull();
  });
});
