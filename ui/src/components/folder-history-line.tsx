// A folder's recorded history in one line, for the inspector: a sparkline of its sizes in the
// recorded scans and "grew 3.2 GB since 12 Dec". Nothing when its root has no recorded scans.
import { useEffect, useMemo, useState } from 'react';
import { commands } from '../lib/commands';
import { growthSince } from '../lib/history-texts';
import { createLatest } from '../lib/latest-request';
import type { FolderHistory } from '../types/records';
import { Sparkline } from './sparkline';

export function FolderHistoryLine({ nodeId, isFolder }: { nodeId: number; isFolder: boolean }) {
  const latest = useMemo(createLatest, []);
  const [history, setHistory] = useState<{ nodeId: number; value: FolderHistory | null } | null>(null);
  useEffect(() => {
    if (!isFolder) return;
    // No history is no error here: the line simply stays away.
    latest
      .run(() => commands.getFolderHistory(nodeId))
      .then(
        (value) => setHistory({ nodeId, value }),
        () => setHistory({ nodeId, value: null }),
      );
    return latest.drop;
  }, [latest, nodeId, isFolder]);
  const points = history?.nodeId === nodeId ? history.value?.points : undefined;
  const text = points ? growthSince(points) : null;
  if (!isFolder || !points || !text) return null;
  return (
    <div className="folder-history" aria-label="Recorded sizes">
      <Sparkline values={points.map((p) => p.bytes)} width={120} label="recorded sizes of this folder" />
      <span>{text}</span>
    </div>
  );
}
