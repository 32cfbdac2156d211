import { describe, expect, it } from 'vitest';
import { completion, scanRoot, treeSummary } from '../../lib/test-records';
import type { CleanupGroup, CleanupGroupKind, CleanupReport } from '../../types/records';
import {
  checksCaption,
  cleanKinds,
  driveBar,
  foundGroups,
  groupDescription,
  headline,
  homeFigures,
  type HomeInputs,
} from './home-values';
import { wordsFor } from '../../lib/words';

const mac = wordsFor('macos');

function group(kind: CleanupGroupKind, total: number, over: Partial<CleanupGroup> = {}): CleanupGroup {
  return { kind, badge: 'safe', total_bytes: total, item_count: total > 0 ? 1 : 0, items: [], ...over };
}

function report(groups: CleanupGroup[]): CleanupReport {
  return { total_bytes: groups.reduce((s, g) => s + g.total_bytes, 0), groups };
}

const internal = scanRoot({
  path: '/',
  is_system: true,
  total_bytes: 500e9,
  used_bytes: 300e9,
  available_bytes: 200e9,
});
const external = scanRoot({ id: 'usb', path: '/media/usb', is_system: false });

function inputs(over: Partial<HomeInputs> = {}): HomeInputs {
  return {
    summary: null,
    lastScan: completion(),
    scanRoots: [internal, external],
    scanRootText: '/',
    cleanupReport: report([group('caches', 2e9)]),
    ...over,
  };
}

describe('headline', () => {
  it.each<[string, Partial<HomeInputs>, string, string, string | null, string]>([
    ['no report', { cleanupReport: null }, 'SCAN COMPLETE', 'checking', null, 'green'],
    [
      'no report, canceled',
      { cleanupReport: null, lastScan: completion({ canceled: true }) },
      'SCAN STOPPED EARLY',
      'checking',
      null,
      'green',
    ],
    ['amount', {}, "SCAN COMPLETE — HERE'S THE HEADLINE", 'amount', 'review', 'green'],
    ['external drive', { scanRootText: '/media/usb' }, 'SCAN COMPLETE — EXTERNAL DRIVE', 'external', 'map', 'green'],
    [
      'tidy at 999 999 999 bytes',
      { cleanupReport: report([group('caches', 999_999_999)]) },
      'SCAN COMPLETE — LOOKING GOOD',
      'tidy',
      'map',
      'plain',
    ],
    [
      'amount at 1 000 000 000 bytes',
      { cleanupReport: report([group('caches', 1e9)]) },
      "SCAN COMPLETE — HERE'S THE HEADLINE",
      'amount',
      'review',
      'green',
    ],
    [
      'canceled and small: never tidy',
      { lastScan: completion({ canceled: true }), cleanupReport: report([group('caches', 5)]) },
      'SCAN STOPPED EARLY — PARTIAL RESULTS',
      'amount',
      'review',
      'green',
    ],
    [
      'limit reached on an external drive',
      { lastScan: completion({ limit_reached: true }), scanRootText: '/media/usb' },
      'SCAN STOPPED EARLY — PARTIAL RESULTS',
      'external',
      'map',
      'green',
    ],
  ])('%s', (_name, over, kicker, body, action, tone) => {
    const h = headline(homeFigures(inputs(over)), mac);
    expect([h.kicker, h.body.kind, h.action, h.tone]).toEqual([kicker, body, action, tone]);
  });

  it('words the tidy title by whether a drive or a folder was scanned, and the partial amount text', () => {
    const small = report([group('caches', 10)]);
    const drive = headline(homeFigures(inputs({ cleanupReport: small })), mac);
    const folder = headline(homeFigures(inputs({ cleanupReport: small, scanRootText: '/home/u/src' })), mac);
    expect(drive.body.kind === 'tidy' && drive.body.title).toBe('Your Mac is already tidy');
    const linuxDrive = headline(homeFigures(inputs({ cleanupReport: small })), wordsFor('linux'));
    expect(linuxDrive.body.kind === 'tidy' && linuxDrive.body.title).toBe('Your computer is already tidy');
    expect(folder.body.kind === 'tidy' && folder.body.title).toBe('This folder is already tidy');
    // The headline agrees with the checks: what they found is named, even when it is too little.
    expect(drive.body.kind === 'tidy' && drive.body.text).toMatch(/^The checks below found 10 B, too little/);
    const nothing = headline(homeFigures(inputs({ cleanupReport: report([]) })), mac);
    expect(nothing.body.kind === 'tidy' && nothing.body.text).toMatch(/^Nothing worth cleaning right now/);
    const partial = headline(homeFigures(inputs({ lastScan: completion({ limit_reached: true }) })), mac);
    expect(partial.body.kind === 'amount' && partial.body.text).toMatch(/^This scan stopped early/);
  });

  it('describes the tree the backend says is on show, whatever the scan target says', () => {
    const small = report([group('caches', 10)]);
    // A folder scan while the target points at the whole drive (a reload used to start there).
    const folder = homeFigures(
      inputs({
        cleanupReport: small,
        scanRootText: '/',
        summary: treeSummary({ root_path: '/home/u', root_kind: 'folder' }),
      }),
    );
    expect([folder.drive, driveBar(folder)]).toEqual([null, null]);
    expect(headline(folder, mac).body).toMatchObject({ kind: 'tidy', title: 'This folder is already tidy' });
    // The whole drive while the target already points at another one.
    const drive = homeFigures(
      inputs({
        scanRootText: '/media/usb',
        summary: treeSummary({ root_path: '/', root_kind: 'drive', root_name: 'Debian' }),
      }),
    );
    expect([drive.drive?.path, drive.external, drive.used]).toEqual(['/', false, 300e9]);
  });

  it('leaves the Trash out of the amount but counts it as a found check', () => {
    const r = report([group('caches', 3e9), group('trash', 5e9, { badge: 'trash' })]);
    const f = homeFigures(inputs({ cleanupReport: r }));
    expect(f.reclaim.total).toBe(3e9);
    expect(foundGroups(r).map((g) => g.kind)).toEqual(['trash', 'caches']);
    expect(checksCaption(f, r)).toBe('2 found · 4 already clean');
    expect(cleanKinds(r)).toEqual(['dev_artifacts', 'large_old_files', 'ios_backups', 'installers']);
  });

  it('calls the amount safe only when no part of it is to check first', () => {
    const amount = (r: CleanupReport) => {
      const h = headline(homeFigures(inputs({ cleanupReport: r })), mac);
      return h.body.kind === 'amount' ? [h.body.bytes, h.body.caption, h.body.split] : null;
    };
    expect(amount(report([group('caches', 2e9), group('dev_artifacts', 1e9, { badge: 'redownloadable' })]))).toEqual([
      3e9,
      'is safe to clean up',
      null,
    ]);
    const mixed = report([group('caches', 4.9e9), group('large_old_files', 13.4e9, { badge: 'check_first' })]);
    expect(amount(mixed)).toEqual([18.3e9, 'can be cleaned up', '4.9 GB safe, 13.4 GB to check first']);
  });

  it('captions the checks for external drives, a clean report and a missing one', () => {
    const clean = report([group('caches', 0)]);
    expect(checksCaption(homeFigures(inputs({ scanRootText: '/media/usb' })), clean)).toBe('view-only drive');
    expect(checksCaption(homeFigures(inputs({ cleanupReport: clean })), clean)).toBe('all 6 checks clean');
    expect(checksCaption(homeFigures(inputs({ cleanupReport: null })), null)).toBe('checking…');
  });
});

describe('drive strip', () => {
  it('fills to used / capacity and ends the green segment at the used fill', () => {
    const bar = driveBar(homeFigures(inputs({ cleanupReport: report([group('caches', 50e9)]) })));
    expect(bar).toEqual({ usedPercent: 60, greenPercent: 10 });
  });

  it('hides the green segment at 0.3 % of the capacity or less and caps it at the used fill', () => {
    expect(driveBar(homeFigures(inputs({ cleanupReport: report([group('caches', 1.5e9)]) })))?.greenPercent).toBeNull();
    const full = scanRoot({ path: '/', total_bytes: 100, used_bytes: 150, available_bytes: 0 });
    const bar = driveBar(homeFigures(inputs({ scanRoots: [full], cleanupReport: report([group('caches', 400)]) })));
    expect(bar).toEqual({ usedPercent: 100, greenPercent: 100 });
  });

  it('has no bar for a folder or a drive of unknown capacity', () => {
    expect(driveBar(homeFigures(inputs({ scanRootText: '/srv' })))).toBeNull();
    const unknown = scanRoot({ path: '/', total_bytes: null });
    expect(driveBar(homeFigures(inputs({ scanRoots: [unknown] })))).toBeNull();
  });
});

describe('group descriptions', () => {
  it.each<[CleanupGroupKind, number, string]>([
    ['caches', 1, '1 folder · temporary files apps rebuild automatically'],
    ['caches', 3, '3 folders · temporary files apps rebuild automatically'],
    ['large_old_files', 2, '2 files over 1 GB untouched for 6+ months'],
    ['installers', 1, '1 .dmg / .pkg file sitting in Downloads'],
    ['ios_backups', 1, 'Old device backups in MobileSync'],
  ])('%s with %i items', (kind, n, text) => {
    expect(groupDescription(group(kind, 10, { item_count: n }), mac)).toBe(text);
  });

  it('counts installers in the words of the platform', () => {
    expect(groupDescription(group('installers', 10, { item_count: 2 }), wordsFor('linux'))).toBe(
      '2 installer packages sitting in Downloads',
    );
  });

  it('dates a device backup by its first item', () => {
    const item = {
      id: 1,
      name: 'Backup',
      path: '/b',
      bytes: 1,
      mtime_unix_secs: Date.UTC(2024, 2, 15) / 1000,
      kind_is_dir: true,
    };
    expect(groupDescription(group('ios_backups', 10, { items: [item] }), mac)).toMatch(
      /^Device backup last used \S+ 2024$/,
    );
  });
});
