import { describe, expect, it } from 'vitest';
import {
  defaultReportForm,
  isErrorStatus,
  loadedSlotCount,
  provenanceLine,
  reconciliationHeadline,
  stillInTrashLine,
  utcDate,
} from './snapshot-texts';
import type { ProvenanceSummary, Reconciliation } from '../../types/records';

describe('report form', () => {
  it.each([
    ['2026-12-15T09:00:00Z', '2026-12-15'],
    // Late evening west of Greenwich is already the next day in UTC.
    ['2026-01-01T02:30:00-05:00', '2026-01-01'],
    ['2025-12-31T23:30:00-05:00', '2026-01-01'],
    ['0999-03-04T00:00:00Z', '0999-03-04'],
  ])('%s is dated %s', (instant, date) => {
    expect(utcDate(new Date(instant))).toBe(date);
  });

  it('starts with empty names and the Before / After labels', () => {
    expect(defaultReportForm(new Date('2026-12-15T12:00:00Z'))).toEqual({
      client_name: '',
      technician_name: '',
      company_name: '',
      scan_date: '2026-12-15',
      before_label: 'Before',
      after_label: 'After',
      technician_notes: '',
    });
  });

  it('counts loaded slots and recognises error statuses', () => {
    const meta = {
      source: 'a',
      root_path: '/',
      root_bytes: 1,
      node_count: 1,
      files: 0,
      dirs: 1,
      symlinks: 0,
      provenance: null,
    };
    expect(loadedSlotCount(null)).toBe(0);
    expect(loadedSlotCount({ before: meta, after: null })).toBe(1);
    expect(loadedSlotCount({ before: meta, after: meta })).toBe(2);
    expect(isErrorStatus('error: no such file')).toBe(true);
    expect(isErrorStatus('saved 3 nodes to /tmp/x.fls')).toBe(false);
    expect(isErrorStatus(null)).toBe(false);
  });
});

describe('provenance and reconciliation lines', () => {
  const scan: ProvenanceSummary = {
    root: '/srv',
    device: '8:1',
    file_system: 'ext4',
    host: 'box',
    started_unix_ms: Date.UTC(2026, 11, 15, 9, 5),
    elapsed_ms: 1200,
    canceled: false,
    limited: false,
    commits: null,
  };
  it.each([
    ['a complete scan', scan, 'root /srv · device 8:1 ext4 · 2026-12-15 09:05 UTC · complete'],
    [
      'a stopped scan',
      { ...scan, canceled: true },
      'root /srv · device 8:1 ext4 · 2026-12-15 09:05 UTC · partial: stopped early',
    ],
    [
      'a cut scan',
      { ...scan, limited: true },
      'root /srv · device 8:1 ext4 · 2026-12-15 09:05 UTC · partial: node limit reached',
    ],
    [
      'fields not recorded',
      { ...scan, root: null, device: null, started_unix_ms: null, canceled: null },
      'root not recorded · device not recorded · time not recorded · completeness not recorded',
    ],
    ['no provenance', null, 'provenance not recorded (an older snapshot or an export)'],
  ])('%s', (_name, p, line) => {
    expect(provenanceLine(p)).toBe(line);
  });

  it('puts the three figures side by side and never guesses a missing one', () => {
    const all: Reconciliation = {
      left_tree: 5000,
      moved_to_trash: 4000,
      commits_counted: 1,
      free_space_change: -1500,
      into_trash_in_root: null,
      emptied_trash_in_root: null,
      still_in_trash: 4000,
      new_or_grown: 0,
      outside_root_change: -6500,
      shared_links: 0,
    };
    expect(reconciliationHeadline(all, 'Trash')).toBe(
      '5.0 KB left the tree · 4.0 KB moved to the Trash · free space −1.5 KB',
    );
    expect(stillInTrashLine(all, 'Trash')).toBe('4.0 KB still in the Trash (empty it to free that space)');
    const none = { ...all, moved_to_trash: null, free_space_change: null, still_in_trash: null };
    expect(reconciliationHeadline(none, 'Trash')).toBe(
      '5.0 KB left the tree · moved to the Trash: not recorded · free space: not recorded',
    );
    expect(stillInTrashLine(none, 'Trash')).toBe('still in the Trash: not recorded');
    // A Trash inside the scanned root: what went into it is what waits there.
    expect(stillInTrashLine({ ...none, into_trash_in_root: 7000 }, 'Trash')).toBe(
      '7.0 KB moved to the Trash — empty the Trash to free it',
    );
    expect(stillInTrashLine({ ...none, into_trash_in_root: 0, emptied_trash_in_root: 7000 }, 'Trash')).toBe(
      'still in the Trash: not recorded',
    );
  });
});
