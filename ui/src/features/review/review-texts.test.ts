import { describe, expect, it } from 'vitest';
import type { CleanupReport, CommitItemResult, CommitReport } from '../../types/records';
import {
  commitButtonText,
  commitEffectText,
  measuredSpaceText,
  headText,
  reportBox,
  reviewGroups,
  stripCounts,
  stripText,
  victoryTexts,
} from './review-texts';

function report(over: Partial<CommitReport>, items: CommitItemResult[] = []): CommitReport {
  return {
    attempted: 0,
    trashed: 0,
    preflight_blocked: 0,
    trash_failed: 0,
    skipped_unselected: 0,
    skipped_guard: 0,
    skipped_changed: 0,
    trash_backend_available: true,
    shared_link_bytes: 0,
    free_space: [],
    items,
    ...over,
  };
}

describe('report box', () => {
  it('a refused preflight moves nothing, holds every item and says nothing was deleted', () => {
    const box = reportBox(report({ attempted: 3, preflight_blocked: 3, trash_backend_available: false }));
    expect(box).toMatchObject({
      tone: 'warn',
      title: 'No items moved',
      counts: 'attempted 3 · held 3',
      noBackend: true,
      canOpenTrash: false,
    });
  });

  it('an item changed since it was added is held, named with its reason, and warns', () => {
    const box = reportBox(
      report({ attempted: 1, trashed: 1, skipped_changed: 1 }, [
        { id: 1, path: '/a/notes', status: 'skipped_changed', message: 'changed since it was added', trashed_to: '' },
        { id: 2, path: '/a/old', status: 'trashed', message: '', trashed_to: '/t/files/old' },
      ]),
    );
    expect(box).toMatchObject({ tone: 'warn', counts: 'attempted 1 · held 1' });
    expect(box.failures).toEqual(["Couldn't move notes: changed since it was added"]);
  });

  it('lists the first three failures with their messages', () => {
    const failed = ['/a/one', '/a/two', '/a/three', '/a/four'].map((path, i) => ({
      id: i,
      path,
      status: 'trash_failed' as const,
      message: i === 1 ? '' : 'permission denied',
      trashed_to: '',
    }));
    const box = reportBox(
      report({ attempted: 5, trashed: 1, trash_failed: 4, skipped_unselected: 1 }, [
        { id: 9, path: '/a/ok', status: 'trashed', message: '', trashed_to: '' },
        ...failed,
      ]),
    );
    expect(box.title).toBe('1 item moved to trash');
    expect(box.counts).toBe('attempted 5 · held 1 · failed 4');
    expect(box.failures).toEqual([
      "Couldn't move one: permission denied",
      "Couldn't move two: unknown error",
      "Couldn't move three: permission denied",
    ]);
    expect(box.noBackend).toBe(false);
    expect(box.canOpenTrash).toBe(true);
  });

  it('a clean commit is ok-toned', () => {
    expect(reportBox(report({ attempted: 2, trashed: 2 }))).toMatchObject({
      tone: 'ok',
      title: '2 items moved to trash',
      counts: 'attempted 2',
    });
  });
});

describe('panel sentences', () => {
  it.each([
    [stripText(0, 0, 'Trash'), 'Nothing checked yet — tick items below to stage them'],
    [stripText(1, 1500, 'Trash'), '1 item checked · 1.5 KB will move to Trash'],
    [stripText(2, 2_000_000, 'Recycle Bin'), '2 items checked · 2.0 MB will move to Recycle Bin'],
    [stripCounts(1, 0), '1 warning · 0 blocked'],
    [stripCounts(0, 2), '0 warnings · 2 blocked'],
    [
      commitEffectText(7_500_000_000, 'Trash'),
      'Moves 7.5 GB to the Trash; the space is freed when the Trash is emptied',
    ],
    [commitButtonText(false, 0, 0, 'Trash'), 'Move to Trash'],
    [commitButtonText(false, 2, 3000, 'Trash'), 'Move 3.0 KB to Trash'],
    [commitButtonText(true, 2, 3000, 'Trash'), 'Moving to Trash...'],
    [headText(null, 'Trash'), 'scanning for candidates...'],
    [
      headText(
        {
          total_bytes: 0,
          groups: [
            { kind: 'caches', badge: 'safe', total_bytes: 2000, item_count: 1, items: [] },
            { kind: 'installers', badge: 'check_first', total_bytes: 0, item_count: 0, items: [] },
            { kind: 'trash', badge: 'trash', total_bytes: 9000, item_count: 3, items: [] },
          ],
        },
        'Trash',
      ),
      '2.0 KB found across 1 group · everything below goes to the Trash, not deleted',
    ],
  ])('%s', (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it('nothing moved is a warning', () => {
    expect(reportBox(report({ skipped_guard: 1 })).tone).toBe('warn');
    expect(reportBox(report({ attempted: 1, trashed: 1 })).tone).toBe('ok');
  });

  it('the victory view says what emptying the Trash cannot free', () => {
    expect(victoryTexts(10, report({ attempted: 1, trashed: 1 }), 'Trash').sharedNote).toBeNull();
    expect(victoryTexts(9000, report({ attempted: 1, trashed: 1, shared_link_bytes: 4096 }), 'Trash').sharedNote).toBe(
      '4.1 KB of it is files with other hard links: emptying the Trash frees none of that while the other links remain.',
    );
  });

  it('the victory view lists every held-back item with why', () => {
    const texts = victoryTexts(
      10,
      report({ attempted: 1, trashed: 1, skipped_guard: 3 }, [
        {
          id: 1,
          path: '/h/Music',
          status: 'skipped_guard',
          message: 'guard=protected: contains the protected place /h/Music/Music',
          trashed_to: '',
        },
        { id: 2, path: '/h/gone', status: 'skipped_guard', message: 'guard=missing', trashed_to: '' },
        { id: 3, path: '/usr/x', status: 'skipped_guard', message: 'guard=protected', trashed_to: '' },
        { id: 4, path: '/h/a', status: 'trashed', message: '', trashed_to: '/t/files/a' },
      ]),
      'Trash',
    );
    expect(texts.heldHead).toBe('3 items held back:');
    expect(texts.held).toEqual([
      'Music — protected — contains the protected place /h/Music/Music',
      'gone — no longer there',
      'x — protected',
    ]);
  });

  it('the panel leaves out candidates already moved, and what lies inside them', () => {
    const item = (id: number, path: string, bytes: number) => ({
      id,
      name: path,
      path,
      bytes,
      mtime_unix_secs: null,
      is_dir: false,
    });
    const cleanup = {
      groups: [
        { kind: 'caches', total_bytes: 30, items: [item(1, '/h/.cache', 10), item(2, '/h/app/cache', 20)] },
        { kind: 'installers', total_bytes: 5, items: [item(3, '/h/Downloads/a.deb', 5)] },
      ],
    } as unknown as CleanupReport;
    const groups = reviewGroups(cleanup, ['/h/app', '/h/Downloads/a.deb']);
    expect(groups.map((g) => [g.kind, g.total_bytes, g.items.map((i) => i.id)])).toEqual([['caches', 10, [1]]]);
    expect(reviewGroups(cleanup, ['/h/ap'])[0]?.items).toHaveLength(2);
  });

  it.each([
    ['nothing measured', [], null],
    ['one side unknown', [{ folder: '/a', available_before: 5e9, available_after: null }], null],
    [
      'one drive, nothing freed',
      [{ folder: '/home/u', available_before: 56_802_254_848, available_after: 56_802_082_816 }],
      'Free space, measured before and after the move: 56.8 GB → 56.8 GB (−172.0 KB)',
    ],
    [
      'two drives summed',
      [
        { folder: '/home/u', available_before: 1e9, available_after: 1e9 },
        { folder: '/mnt/data', available_before: 2e9, available_after: 3e9 },
      ],
      'Free space on 2 drives, measured before and after the move: 3.0 GB → 4.0 GB (+1.0 GB)',
    ],
  ])('the measured free space: %s', (_name, changes, text) => {
    expect(measuredSpaceText(changes)).toBe(text);
  });

  it('the victory view counts moved and failed items', () => {
    const texts = victoryTexts(
      4000,
      report({ attempted: 2, trashed: 1, trash_failed: 1 }, [
        { id: 1, path: '/x/big.iso', status: 'trash_failed', message: '', trashed_to: '' },
      ]),
      'Trash',
    );
    expect(texts.heading).toBe('4.0 KB is in the Trash');
    expect(texts.body).toBe(
      '1 item moved. The space is freed when you empty the Trash in your file manager — everything stays recoverable until you do.',
    );
    expect(texts.failedHead).toBe("1 item couldn't move:");
    expect(texts.failed).toEqual(['big.iso — unknown error']);
  });
});
