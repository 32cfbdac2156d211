import { describe, expect, it } from 'vitest';
import { completion } from './test-records';
import { allSamplesReserved, deriveScanState, isFailedScan, isUsableScan, noticeKey } from './scan-state';

const nothingFound = { files: 0, dirs: 0, bytes: 0 };

describe('scan completions', () => {
  it.each([
    ['a normal scan', completion(), false, true],
    ['an unreadable root', completion({ ...nothingFound, errors: 1 }), true, false],
    ['nothing found and no error (a symlink root)', completion(nothingFound), false, false],
    ['canceled before anything was found', completion({ ...nothingFound, errors: 2, canceled: true }), false, false],
    ['errors but something found', completion({ errors: 3 }), false, true],
  ])('%s', (_name, c, failed, usable) => {
    expect(isFailedScan(c)).toBe(failed);
    expect(isUsableScan(c)).toBe(usable);
  });
});

describe('deriveScanState', () => {
  it.each([
    ['error wins over everything', { errorMessage: 'boom', scanning: true, lastScan: completion() }, 'error'],
    ['scanning', { errorMessage: null, scanning: true, lastScan: null }, 'scanning'],
    ['failed', { errorMessage: null, scanning: false, lastScan: completion({ ...nothingFound, errors: 1 }) }, 'failed'],
    [
      'limit beats canceled',
      { errorMessage: null, scanning: false, lastScan: completion({ limit_reached: true, canceled: true }) },
      'limited',
    ],
    ['canceled', { errorMessage: null, scanning: false, lastScan: completion({ canceled: true }) }, 'canceled'],
    ['done', { errorMessage: null, scanning: false, lastScan: completion() }, 'done'],
    ['idle', { errorMessage: null, scanning: false, lastScan: null }, 'idle'],
  ] as const)('%s', (_name, input, kind) => {
    expect(deriveScanState(input).kind).toBe(kind);
  });
});

describe('notice helpers', () => {
  it('keys a completion by root, files, errors and limit', () => {
    expect(noticeKey(completion({ errors: 3, limit_reached: true }))).toBe('/data:10:3:true');
  });

  it('calls samples reserved only when there is at least one and all are', () => {
    const at = (...paths: string[]) =>
      completion({ error_samples: paths.map((path) => ({ path, message: 'denied' })) });
    expect(allSamplesReserved(at('/private/a', '/dev/fd'))).toBe(true);
    expect(allSamplesReserved(at('/private/a', '/home/me/secret'))).toBe(false);
    expect(allSamplesReserved(at())).toBe(false);
  });
});
