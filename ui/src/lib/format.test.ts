import { describe, expect, it } from 'vitest';
import {
  formatBytes,
  formatCount,
  formatDate,
  formatDuration,
  formatShare,
  formatTimeLeft,
  groupTexts,
  isOsReservedPath,
  plural,
  safetyBadge,
  shade,
  shownName,
} from './format';
import { wordsFor } from './words';

describe('formatBytes', () => {
  it.each([
    ['zero', 0, '0 B'],
    ['below a kilobyte', 999, '999 B'],
    ['exactly a kilobyte', 1000, '1.0 KB'],
    ['one and a half kilobytes', 1500, '1.5 KB'],
    ['just below a megabyte rounds up in its unit', 999_999, '1000.0 KB'],
    ['megabytes', 1_500_000, '1.5 MB'],
    ['gigabytes', 512_110_190_592, '512.1 GB'],
    ['petabytes stay the last unit', 2.5e18, '2500.0 PB'],
    ['negative', -5, '0 B'],
    ['not a number', Number.NaN, '0 B'],
    ['infinite', Number.POSITIVE_INFINITY, '0 B'],
  ])('%s', (_name, n, expected) => {
    expect(formatBytes(n)).toBe(expected);
  });

  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [68_719_476_736, '64.0 GiB'],
  ])('in binary units %i bytes are %s', (n, expected) => {
    expect(formatBytes(n, 'binary')).toBe(expected);
  });
});

describe('formatShare', () => {
  it.each([
    ['ten and above: no decimal', 42.4, '42%'],
    ['exactly ten', 10, '10%'],
    ['below ten: one decimal', 7.54, '7.5%'],
    ['zero', 0, '0.0%'],
    ['not a number', Number.NaN, '0.0%'],
  ])('%s', (_name, p, expected) => {
    expect(formatShare(p)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    ['milliseconds', 640, '640 ms'],
    ['one decimal below ten seconds', 4_240, '4.2 s'],
    ['whole seconds from ten', 75_400, '75 s'],
    ['ninety seconds is still seconds', 90_000, '90 s'],
    ['minutes and seconds', 185_000, '3 m 5 s'],
    ['whole minutes', 120_000, '2 m'],
    ['seconds rounding to sixty carry to the next minute', 179_700, '3 m'],
    ['negative', -1, '0 ms'],
  ])('%s', (_name, ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });
});

describe('formatTimeLeft', () => {
  it.each([
    ['three seconds rounds up to five', 3_000, 'about 5 s'],
    ['under half a second still counts one second', 200, 'about 5 s'],
    ['87 seconds rounds up to 90', 87_000, 'about 90 s'],
    ['a multiple of five stays', 45_000, 'about 45 s'],
    ['90 seconds switches to minutes', 90_000, 'about 2 min'],
    ['an hour', 3_600_000, 'about 60 min'],
  ])('%s', (_name, ms, expected) => {
    expect(formatTimeLeft(ms)).toBe(expected);
  });
});

describe('formatDate', () => {
  const now = new Date(2026, 11, 15, 12, 0, 0);
  it.each([
    ['absent', null, '—'],
    ['zero', 0, '—'],
    ['the same calendar day', new Date(2026, 11, 15, 0, 5).getTime() / 1000, 'today'],
  ])('%s', (_name, secs, expected) => {
    expect(formatDate(secs, now)).toBe(expected);
  });

  it('prints another day with the year and a short month', () => {
    const text = formatDate(new Date(2024, 2, 9, 12).getTime() / 1000, now);
    expect(text).toMatch(/2024/);
    expect(text).toMatch(/9/);
    expect(text).not.toBe('today');
  });
});

describe('shade', () => {
  it.each([
    ['towards white by half', '#000000', 0.5, '#808080'],
    ['towards black by half', '#ffffff', -0.5, '#808080'],
    ['amounts beyond one are capped', '#3272bd', 3, '#ffffff'],
    ['to black', '#3272BD', -1, '#000000'],
    ['zero leaves the colour, lower-cased', '#3272BD', 0, '#3272bd'],
    ['three-digit colours are returned unchanged', '#fff', 0.5, '#fff'],
    ['names are returned unchanged', 'red', -0.3, 'red'],
    ['a tile gradient stop', '#63d68a', -0.52, '#306742'],
  ])('%s', (_name, colour, amount, expected) => {
    expect(shade(colour, amount)).toBe(expected);
  });
});

describe('isOsReservedPath', () => {
  it.each([
    ['a reserved root itself', '/private', true],
    ['below a reserved root', '/private/var/db/x', true],
    ['case does not matter', '/System/Library/Foo', true],
    ['the privacy database', '/Users/me/Library/Application Support/com.apple.TCC/TCC.db', true],
    ['inside a Trash', '/Users/me/.Trash/old.zip', true],
    ['a Trash folder itself', '/Users/me/.Trash', true],
    ['a name that only starts like a root', '/devices/x', false],
    ['a user folder', '/Users/me/Documents', false],
    ['a root mentioned deeper down', '/home/me/usr/bin', false],
  ])('%s', (_name, path, expected) => {
    expect(isOsReservedPath(path)).toBe(expected);
  });
});

describe('plural', () => {
  it.each([
    ['one takes the singular', 1, '1 item'],
    ['zero takes the plural', 0, '0 items'],
    ['two', 2, '2 items'],
    ['grouped thousands', 1204, `${(1204).toLocaleString()} items`],
    ['a fraction prints and agrees as its whole part', 1.6, '1 item'],
    ['not a number', Number.NaN, '0 items'],
  ])('%s', (_name, n, expected) => {
    expect(plural(n, 'item', 'items')).toBe(expected);
  });

  it('groups long counts in every locale', () => {
    expect(formatCount(1_234_567)).toMatch(/^1\D234\D567$/);
  });
});

describe('shownName', () => {
  it.each([
    ['a plain name is unchanged', 'report.pdf', 'report.pdf'],
    ['inner spaces stay spaces', 'my report.pdf', 'my report.pdf'],
    ['tab and line feed', 'a\tb\nc', 'a⇥b↵c'],
    ['carriage return and escape', 'x\r\u001b', 'x␍␛'],
    ['delete and a C1 control', 'a\u007fb\u0085', 'a␡b⟨U+0085⟩'],
    ['leading and trailing spaces', '  notes ', '␣␣notes␣'],
    ['a no-break space at the end', 'notes\u00a0', 'notes␣'],
    ['only spaces', '   ', '␣␣␣'],
    ['empty', '', '(unnamed)'],
    ['non-ASCII letters are left alone', 'Ünïcødé 写真', 'Ünïcødé 写真'],
  ])('%s', (_name, name, expected) => {
    expect(shownName(name)).toBe(expected);
  });

  it('keeps names apart that differ only in invisible characters', () => {
    const names = ['a b', 'a\tb', 'a b ', ' a b', 'a\nb', 'a\rb'];
    expect(new Set(names.map(shownName)).size).toBe(names.length);
  });
});

describe('platform words in the shared vocabulary', () => {
  // Each platform names its own system; no text meant for one reaches another.
  it.each([
    ['linux', 'SYSTEM — LINUX NEEDS THIS', 'Old phone backups', 'No installer packages sitting in Downloads'],
    ['macos', 'SYSTEM — MACOS NEEDS THIS', 'Old iPhone backups', 'No .dmg or .pkg files sitting in Downloads'],
  ])('%s', (platform, badge, backups, noInstallers) => {
    const words = wordsFor(platform);
    expect(safetyBadge('system', words)).toBe(badge);
    expect(groupTexts('ios_backups', words).label).toBe(backups);
    expect(groupTexts('installers', words).empty).toBe(noInstallers);
    expect(safetyBadge('cleanable', words)).toBe('SAFE TO CLEAN');
  });
});
