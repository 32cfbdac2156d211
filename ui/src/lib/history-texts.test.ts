import { describe, expect, it } from 'vitest';
import { growthSince, shortDate, signedBytes } from './history-texts';
import { retentionCount, shareText } from '../features/growth/growth-texts';

const at = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12).getTime();

describe('growth texts', () => {
  it('says how much a folder grew since its oldest recorded size', () => {
    const now = new Date(2027, 0, 4);
    const points: { started_unix_ms: number; bytes: number | null }[] = [
      { started_unix_ms: at(2026, 11, 30), bytes: null },
      { started_unix_ms: at(2026, 12, 12), bytes: 1_000_000_000 },
      { started_unix_ms: at(2027, 1, 3), bytes: 4_200_000_000 },
    ];
    // Absent from the first recorded scan: it grew from nothing.
    expect(growthSince(points, now)).toBe('grew 4.2 GB since 30 Nov 2026');
    expect(growthSince(points.slice(1), now)).toBe('grew 3.2 GB since 12 Dec 2026');
    expect(growthSince(points.slice(1).reverse(), now)).toBe('shrank 3.2 GB since 3 Jan');
    // Gone from the newest scan, or a single scan: nothing to say.
    expect(growthSince(points.slice(0, 2).reverse(), now)).toBeNull();
    expect(growthSince(points.slice(2), now)).toBeNull();
    const same = { started_unix_ms: at(2026, 12, 12), bytes: 5 };
    expect(growthSince([same, same], now)).toBe('unchanged since 12 Dec 2026');
  });
  it('writes changes and shares with their sign', () => {
    expect(signedBytes(1_500_000)).toBe('+1.5 MB');
    expect(signedBytes(-2_000)).toBe('−2.0 KB');
    expect(signedBytes(0)).toBe('no change');
    expect(shareText(0.834)).toBe('83%');
    expect(shareText(null)).toBe('');
    expect(shortDate(at(2027, 1, 3), new Date(2027, 5, 1))).toBe('3 Jan');
  });
  it('takes a retention count only as a whole number from 0 to 1000', () => {
    expect(['10', ' 0 ', '1000', '1001', '-1', '2.5', '', 'ten'].map(retentionCount)).toEqual([
      10,
      0,
      1000,
      null,
      null,
      null,
      null,
      null,
    ]);
  });
});
