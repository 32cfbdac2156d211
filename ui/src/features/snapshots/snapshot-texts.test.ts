import { describe, expect, it } from 'vitest';
import { defaultReportForm, isErrorStatus, loadedSlotCount, utcDate } from './snapshot-texts';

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
    const meta = { source: 'a', root_path: '/', root_bytes: 1, node_count: 1, files: 0, dirs: 1, symlinks: 0 };
    expect(loadedSlotCount(null)).toBe(0);
    expect(loadedSlotCount({ before: meta, after: null })).toBe(1);
    expect(loadedSlotCount({ before: meta, after: meta })).toBe(2);
    expect(isErrorStatus('error: no such file')).toBe(true);
    expect(isErrorStatus('saved 3 nodes to /tmp/x.fls')).toBe(false);
    expect(isErrorStatus(null)).toBe(false);
  });
});
