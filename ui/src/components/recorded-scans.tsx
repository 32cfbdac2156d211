// The scans the history recorded on this computer, newest first, each one click from the before
// or the after slot (from the snapshot the history kept). Nothing when no history is recorded.
import { useEffect, useState } from 'react';
import { commands } from '../lib/commands';
import { formatBytes } from '../lib/format';
import { shortDate } from '../lib/history-texts';
import type { RecordedScan, SlotKey } from '../types/records';
import './history.css';

const SHOWN = 12;

interface RecordedScansProps {
  busy: boolean;
  onPick(scanId: number, slot: SlotKey): void;
}

function timeOfDay(unixMs: number): string {
  const d = new Date(unixMs);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function RecordedScans({ busy, onPick }: RecordedScansProps) {
  const [scans, setScans] = useState<RecordedScan[] | null>(null);
  useEffect(() => {
    // No catalogue yet is the usual case, not an error worth a line.
    commands.listRecordedScans().then(setScans, () => setScans([]));
  }, []);
  if (!scans || scans.length === 0) return null;
  return (
    <section className="snapshots-section" aria-label="Recorded scans">
      <h3>Recorded scans</h3>
      <ol className="recorded-scans">
        {scans.slice(0, SHOWN).map((scan) => (
          <li key={scan.id}>
            <span className="mono" title={scan.root}>
              #{scan.id} {shortDate(scan.started_unix_ms)} {timeOfDay(scan.started_unix_ms)} · {formatBytes(scan.bytes)}{' '}
              · {scan.root}
              {scan.canceled || scan.limited ? ' (partial)' : ''}
            </span>
            {(['before', 'after'] as const).map((slot) => (
              <button
                key={slot}
                type="button"
                className="btn small"
                disabled={busy || !scan.snapshot_kept}
                title={
                  scan.snapshot_kept ? `put scan #${scan.id} in the ${slot} slot` : 'its snapshot is no longer kept'
                }
                onClick={() => onPick(scan.id, slot)}
              >
                {slot === 'before' ? 'Before' : 'After'}
              </button>
            ))}
          </li>
        ))}
      </ol>
    </section>
  );
}
