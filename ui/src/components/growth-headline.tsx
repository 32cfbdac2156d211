// Home's lead when the history knows this folder: the largest growth since the last recorded scan
// of the same root, with the way to the folder and to the Growth view. Nothing otherwise.
import { useEffect, useMemo, useState } from 'react';
import { commands } from '../lib/commands';
import { formatBytes } from '../lib/format';
import { shortDate, signedBytes } from '../lib/history-texts';
import { createLatest } from '../lib/latest-request';
import type { GrowthLine, GrowthResponse } from '../types/records';
import './history.css';

interface GrowthHeadlineProps {
  /** Changes whenever a new tree is shown, so the lead is asked again. */
  treeKey: unknown;
  onOpen(line: GrowthLine): void;
  onMore(): void;
}

export function GrowthHeadline({ treeKey, onOpen, onMore }: GrowthHeadlineProps) {
  const latest = useMemo(createLatest, []);
  const [growth, setGrowth] = useState<GrowthResponse | null>(null);
  useEffect(() => {
    latest.run(() => commands.getGrowth('previous', 1)).then(setGrowth, () => setGrowth(null));
    return latest.drop;
  }, [latest, treeKey]);
  const top = growth?.grew[0];
  if (!growth || !top) return null;
  return (
    <section className="growth-headline" aria-label="Largest growth">
      <div className="growth-headline-kicker">
        Grew most since the last scan, {shortDate(growth.then.started_unix_ms)}
      </div>
      <div className="growth-headline-line">
        <strong>{signedBytes(top.change)}</strong>{' '}
        <button type="button" className="linkish mono" disabled={top.node_id === null} onClick={() => onOpen(top)}>
          {top.path}
        </button>{' '}
        <span className="growth-headline-sizes">
          ({formatBytes(top.bytes_then)} → {formatBytes(top.bytes_now)})
        </span>
      </div>
      <button type="button" className="btn small" onClick={onMore}>
        See what grew →
      </button>
    </section>
  );
}
