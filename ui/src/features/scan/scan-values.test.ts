import { describe, expect, it } from 'vitest';
import { completion, progress, scanRoot } from '../../lib/test-records';
import { wordsFor } from '../../lib/words';
import {
  boardBarPercent,
  capacityText,
  copyListText,
  disclosureLabel,
  displayName,
  guessCategory,
  noticeHeading,
  noticeText,
  parseItemLimit,
  placeholderCount,
  progressPercent,
  remainingMs,
  rootCaption,
  scanCountsLine,
  scanFigures,
  shortPath,
  skippedLink,
  smoothRate,
  statusBarValues,
  failureTexts,
} from './scan-values';

const mac = wordsFor('macos');
const linux = wordsFor('linux');

function summaryWith(files: number) {
  return {
    root_id: 0,
    node_count: files + 1,
    root_bytes: files * 100,
    root_child_count: files,
    file_total: files,
    mock_file_total: 0,
    scan_in_progress: false,
    tree_source: 'scan' as const,
    root_path: '/data',
    root_name: 'data',
    root_kind: 'folder' as const,
    scan_root: null,
    left_out: [],
    apparent_bytes: null,
  };
}

describe('shortPath', () => {
  it.each([
    ['below the root, three segments or fewer', '/data/a/b', '/data', 'a › b'],
    ['more than three segments are cut at the start', '/data/a/b/c/d', '/data', '… › b › c › d'],
    ['a path outside the root keeps its own segments', '/other/x', '/data', 'other › x'],
    ['the root itself falls back to the full path', '/data', '/data', '/data'],
    ['the disk root', '/', '/', '/'],
    ['an empty root text removes only the leading slashes', '/a/b', '', 'a › b'],
  ])('%s', (_name, path, root, expected) => {
    expect(shortPath(path, root)).toBe(expected);
  });
});

describe('guessCategory', () => {
  it.each([
    ['video by extension, any case', 'Holiday.MOV', 'file', 'video'],
    ['images', 'scan.tiff', 'file', 'images'],
    ['dev', 'Cargo.lock', 'file', 'dev'],
    ['documents', 'report.pdf', 'file', 'documents'],
    ['archives', 'disk.iso', 'file', 'archives'],
    ['only the last extension counts', 'backup.tar.gz', 'file', 'archives'],
    ['an unknown extension', 'data.bin', 'file', 'other'],
    ['a folder without a known extension', 'node_modules', 'dir', 'system'],
    ['a folder named like a file keeps the extension rule', 'photos.png', 'dir', 'images'],
    ['no extension', 'README', 'file', 'other'],
  ])('%s', (_name, name, kind, expected) => {
    expect(guessCategory(name, kind)).toBe(expected);
  });
});

describe('drive rows', () => {
  it.each([
    ['known sizes', scanRoot(), '600.0 MB used · 400.0 MB free of 1.0 GB'],
    [
      'nearly full at 90 %',
      scanRoot({ used_bytes: 900_000_000, available_bytes: 100_000_000 }),
      '900.0 MB used · 100.0 MB free of 1.0 GB — nearly full',
    ],
    ['an unknown size shows the path', scanRoot({ path: '/mnt/x', total_bytes: null }), '/mnt/x'],
  ])('capacity: %s', (_name, root, expected) => {
    expect(capacityText(root)).toBe(expected);
  });

  it.each([
    ['system root', scanRoot(), 'ext4 · system volume'],
    [
      'removable volume',
      scanRoot({ kind: 'volume', filesystem: null, is_system: false, is_removable: true }),
      'removable',
    ],
    ['network volume', scanRoot({ kind: 'volume', filesystem: null, is_system: false, is_network: true }), 'network'],
    ['plain root', scanRoot({ is_system: false }), 'ext4 · filesystem'],
    ['plain volume', scanRoot({ kind: 'volume', filesystem: 'xfs', is_system: false }), 'xfs · volume'],
  ])('caption: %s', (_name, root, expected) => {
    expect(rootCaption(root)).toBe(expected);
  });

  it('names a scan path by its listed root, else its last component', () => {
    const roots = [scanRoot({ label: 'System disk' })];
    expect(displayName('/', roots, mac)).toBe('System disk');
    expect(displayName('/', [], mac)).toBe('Macintosh HD');
    expect(displayName('', [], mac)).toBe('Macintosh HD');
    expect(displayName('/', [], linux)).toBe('This computer');
    expect(displayName('/home/me/Projects/', roots, linux)).toBe('Projects');
  });
});

describe('scan progress', () => {
  it.each([
    ['no used bytes: no percentage', 10, null, null],
    ['zero used bytes', 10, 0, null],
    ['clamped up to 1', 1, 1_000_000, 1],
    ['clamped down to 99', 2_000, 1_000, 99],
    ['in between', 500, 1_000, 50],
  ])('percentage: %s', (_name, bytes, used, expected) => {
    expect(progressPercent(bytes, used)).toBe(expected);
  });

  it('estimates the time left only with a percentage and a speed', () => {
    expect(remainingMs(500, 1_000, 50, 100)).toBe(5_000);
    expect(remainingMs(2_000, 1_000, 99, 100)).toBe(0);
    expect(remainingMs(500, 1_000, 50, 0)).toBeNull();
    expect(remainingMs(500, null, null, 100)).toBeNull();
  });

  it('smooths the rate: first taken as it is, then blended 72/28, zero ignored', () => {
    let r = smoothRate(0, 1000);
    expect(r).toBe(1000);
    r = smoothRate(r, 2000);
    expect(r).toBeCloseTo(1280);
    expect(smoothRate(r, 0)).toBe(r);
  });

  it('takes figures from the failed completion, else from the progress', () => {
    expect(scanFigures(progress({ files: 5, scan_rate_bytes_per_sec: 9 }), null)).toMatchObject({ files: 5, rate: 9 });
    expect(scanFigures(null, completion({ errors: 1, elapsed_ms: 7 }))).toMatchObject({
      errors: 1,
      elapsedMs: 7,
      rate: 0,
    });
    // The root's own failure is what the screen's title says; it is no skipped path.
    const missing = completion({
      files: 0,
      dirs: 0,
      bytes: 0,
      errors: 1,
      error_samples: [{ path: '', message: 'scan root failed: x (os error 2)' }],
    });
    expect(scanCountsLine(scanFigures(null, missing))).toBe('0 folders');
    expect(scanFigures(null, null).files).toBe(0);
    // A batch left from before a failed scan never shows as its figures.
    expect(scanFigures(progress({ files: 4650 }), completion({ files: 0, errors: 1 })).files).toBe(0);
  });

  it('lists skipped counts with singular and plural', () => {
    const f = scanFigures(progress({ dirs: 1, symlinks_skipped: 1, mounts_skipped: 2, errors: 3 }), null);
    expect(scanCountsLine(f)).toBe(
      '1 folder · 1 symlink skipped · 2 mounted volumes excluded · 3 system-protected paths skipped',
    );
    expect(scanCountsLine(scanFigures(progress({ dirs: 4 }), null))).toBe('4 folders');
  });
});

describe('live board', () => {
  it.each([
    ['no rows: the sizing text instead', 0, true, 0],
    ['one row fills to six', 1, true, 5],
    ['five rows get one', 5, true, 1],
    ['six rows: none', 6, true, 0],
    ['not scanning: none', 2, false, 0],
  ])('placeholders: %s', (_name, rows, scanning, expected) => {
    expect(placeholderCount(rows, scanning)).toBe(expected);
  });

  it('sizes bars against the first row, at least 3 %', () => {
    expect(boardBarPercent(50, 100)).toBe(50);
    expect(boardBarPercent(1, 100)).toBe(3);
    expect(boardBarPercent(0, 0)).toBe(3);
  });
});

describe('completion summary', () => {
  const reserved = completion({
    errors: 3,
    error_samples: ['/private/a', '/private/b', '/private/c'].map((path) => ({ path, message: 'Permission denied' })),
  });
  const mixed = completion({
    errors: 312,
    error_samples: Array.from({ length: 50 }, (_, i) => ({ path: `/home/me/d${i}`, message: 'Permission denied' })),
  });

  it('status bar: files, bytes and the elapsed time', () => {
    expect(statusBarValues(progress({ files: 1234, bytes: 1_500_000, elapsed_ms: 4_200 }), null, completion())).toEqual(
      {
        text: `${(1234).toLocaleString()} files · 1.5 MB · 4.2 s`,
        errors: 0,
      },
    );
    expect(statusBarValues(null, null, completion({ files: 0, elapsed_ms: 500 })).text).toBe('No scan yet · 500 ms');
  });

  it("status bar after a failed scan: never the older tree's totals", () => {
    const failed = completion({ files: 0, dirs: 0, bytes: 0, errors: 1, error_samples: [{ path: '', message: 'x' }] });
    expect(statusBarValues(null, summaryWith(5000), failed)).toEqual({
      text: 'The last scan found nothing',
      errors: 0,
    });
  });

  it.each([
    [
      'a folder that cannot be read',
      'scan root failed: Permission denied (os error 13)',
      "Couldn't read Work",
      'Permission denied (os error 13)',
    ],
    [
      'a folder that does not exist',
      'scan root failed: No such file or directory (os error 2)',
      'Work does not exist',
      'Check the path, or pick another folder.',
    ],
    [
      'a scanner that stopped',
      'scan stopped unexpectedly: boom',
      'Scan stopped unexpectedly',
      'scan stopped unexpectedly: boom',
    ],
  ])('failure screen for %s: one title and one reason', (_name, message, title, reason) => {
    const texts = failureTexts(
      completion({ errors: 1, files: 0, dirs: 0, bytes: 0, error_samples: [{ path: '', message }] }),
      'Work',
    );
    expect(texts).toEqual({ title, reason, samples: [] });
  });

  it('links to the notice in the muted form when every sample is OS-reserved', () => {
    expect(skippedLink(3, reserved)).toEqual({ text: '3 system-protected paths skipped (normal) · view', muted: true });
    expect(skippedLink(1, mixed)).toEqual({ text: '1 folder skipped (permissions) · view', muted: false });
  });

  it('explains the notice by its cause, in the words of the platform', () => {
    expect(noticeHeading(reserved, mac)).toBe('macOS reserves some system paths');
    expect(noticeText(reserved, mac)).toBe(
      '3 OS-protected paths skipped — normal even with Full Disk Access, and excluded from totals.',
    );
    expect(noticeHeading(reserved, linux)).toBe('The system keeps some paths to itself');
    expect(noticeText(reserved, linux)).toBe(
      '3 OS-protected paths skipped — normal for every disk tool, and excluded from totals.',
    );
    expect(noticeHeading(mixed, linux)).toBe('Some folders could not be read');
    expect(noticeText(mixed, linux)).toBe(`${(312).toLocaleString()} paths skipped for permissions or read errors.`);
    const limited = completion({ limit_reached: true });
    expect(noticeHeading(limited, mac)).toBe('Scan stopped at the safety limit');
    expect(noticeText(limited, mac)).toBe(
      'Results cover what Ferrolune scanned before the 5 million item limit. ' +
        'To scan further, raise the item limit on the start screen and scan again. ',
    );
    const followed = completion({ limit_reached: true, node_limit: 61_847_296 });
    expect(noticeText(followed, linux)).toContain(`before the ${(61_847_296).toLocaleString()} item limit.`);
  });

  it('counts samples in the disclosure and copies them as tab-separated lines', () => {
    expect(disclosureLabel(mixed)).toBe('Show skipped (50 of 312)');
    expect(disclosureLabel(reserved)).toBe('Show skipped (3)');
    expect(
      copyListText(
        completion({
          error_samples: [
            { path: '', message: 'scan root failed: x' },
            { path: '/a', message: 'm' },
          ],
        }),
      ),
    ).toBe('\tscan root failed: x\n/a\tm');
  });
});

describe('parseItemLimit', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['20000000', 20_000_000],
    ['20,000,000', 20_000_000],
    [' 1 ', 1],
    ['4294967294', 4_294_967_294],
    ['4294967295', undefined],
    ['0', undefined],
    ['-5', undefined],
    ['1e6', undefined],
    ['ten', undefined],
  ])('reads %j as %j', (text, expected) => {
    expect(parseItemLimit(text)).toBe(expected);
  });
});
