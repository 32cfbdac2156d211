// The two live columns of the scan screen: the biggest folders (polled from the partial tree every
// second) and the biggest files (from the progress events).
import { useEffect, useState } from 'react';
import { commands } from '../../lib/commands';
import { categoryColour, formatBytes, shownName } from '../../lib/format';
import { createLatest } from '../../lib/latest-request';
import type { LiveFolder, ProgressLargestItem } from '../../types/records';
import {
  LEADERBOARD_LIMIT,
  LEADERBOARD_POLL_MS,
  LIVE_FILE_ROWS,
  boardBarPercent,
  guessCategory,
  placeholderCount,
  shortPath,
} from './scan-values';

function useLeaderboard(scanning: boolean): LiveFolder[] {
  const [rows, setRows] = useState<LiveFolder[]>([]);
  useEffect(() => {
    if (!scanning) return;
    setRows([]);
    const board = createLatest();
    // One poll at a time: a slow answer is not overtaken by a pile of later ones.
    let running = false;
    const poll = () => {
      if (running) return;
      running = true;
      board
        .run(() =>
          commands.getLiveLeaderboard(LEADERBOARD_LIMIT).finally(() => {
            running = false;
          }),
        )
        .then(
          (answer) => {
            if (answer) setRows(answer);
          },
          () => undefined,
        );
    };
    poll();
    const timer = window.setInterval(poll, LEADERBOARD_POLL_MS);
    return () => {
      board.drop();
      window.clearInterval(timer);
    };
  }, [scanning]);
  return rows;
}

export function LiveBoard({
  scanning,
  rootText,
  largest,
}: {
  scanning: boolean;
  rootText: string;
  largest: readonly ProgressLargestItem[];
}) {
  const rows = useLeaderboard(scanning);
  const first = rows[0]?.bytes ?? 0;
  const placeholders = placeholderCount(rows.length, scanning);
  const files = largest.slice(0, LIVE_FILE_ROWS);
  return (
    <div className="live-board">
      <section className="live-column" aria-label="Biggest folders so far">
        <header className="live-head">
          <h3>Biggest folders so far</h3>
          <span className="live-sub">live · updates as the scan walks</span>
        </header>
        {rows.length === 0 ? (
          <p className="live-empty">
            {scanning ? 'Sizing folders — the leaderboard fills in shortly...' : 'No folder data.'}
          </p>
        ) : (
          <ol className="live-list">
            {rows.map((row) => {
              const colour = categoryColour(row.category);
              return (
                <li key={row.id} className="live-row" title={row.path}>
                  <span className="dot" style={{ background: colour }} />
                  <div className="live-main">
                    <span className="live-name">{shortPath(row.path, rootText)}</span>
                    <div className="live-bar">
                      <div
                        className="live-bar-fill"
                        style={{ width: `${Math.min(100, boardBarPercent(row.bytes, first))}%`, background: colour }}
                      />
                    </div>
                  </div>
                  <span className="live-size">{formatBytes(row.bytes)}</span>
                </li>
              );
            })}
            {Array.from({ length: placeholders }, (_, i) => (
              <li key={`placeholder-${i}`} className="live-row placeholder">
                <span className="dot" />
                <div className="live-main">
                  <span className="live-name">discovering more…</span>
                </div>
              </li>
            ))}
          </ol>
        )}
      </section>
      <section className="live-column" aria-label="Biggest files so far">
        <header className="live-head">
          <h3>Biggest files so far</h3>
        </header>
        {files.length === 0 ? (
          <p className="live-empty">Waiting for large files...</p>
        ) : (
          <ol className="live-list">
            {files.map((file, i) => (
              <li key={`${file.path}-${i}`} className="live-row file" title={file.path}>
                <span className="dot" style={{ background: categoryColour(guessCategory(file.name, file.kind)) }} />
                <div className="live-main">
                  <span className="live-name strong">{shownName(file.name)}</span>
                  <span className="live-path">{shortPath(file.path, rootText)}</span>
                </div>
                <span className="live-size">{formatBytes(file.bytes)}</span>
              </li>
            ))}
          </ol>
        )}
      </section>
    </div>
  );
}
