// The Growth view: the folders that grew and shrank most in the current root between the newest
// recorded scan and the previous one, 7 or 30 days before, each with a sparkline of its recorded
// sizes; a click shows the folder in the List. Below: the history setting and the fleet.
import { useState } from 'react';
import { formatBytes } from '../../lib/format';
import { useShell } from '../../lib/shell-state';
import type { GrowthLine } from '../../types/records';
import { FleetPanel } from './fleet-panel';
import { HistorySetting } from './history-setting';
import { Sparkline } from '../../components/sparkline';
import { shortDate, signedBytes } from '../../lib/history-texts';
import { GROWTH_PERIODS, shareText, type GrowthPeriod } from './growth-texts';
import { useGrowth } from './use-growth';
import './growth.css';

function GrowthRows({ title, lines }: { title: string; lines: GrowthLine[] }) {
  const { actions } = useShell();
  return (
    <section className="growth-section" aria-label={title}>
      <h3>{title}</h3>
      {lines.length === 0 ? (
        <p className="growth-empty">(none)</p>
      ) : (
        <ol className="growth-list">
          {lines.map((line) => (
            <li key={line.path}>
              <button
                type="button"
                className="growth-row"
                disabled={line.node_id === null}
                title={line.node_id === null ? `${line.path} (not in this scan)` : line.path}
                onClick={() => line.node_id !== null && actions.openFile(line.node_id, 'list')}
              >
                <span className={`growth-change${line.change < 0 ? ' is-loss' : ''}`}>{signedBytes(line.change)}</span>
                <span className="growth-share">{shareText(line.share)}</span>
                <span className="growth-path mono">{line.path}</span>
                <span className="growth-sizes">
                  {formatBytes(line.bytes_then)} → {formatBytes(line.bytes_now)}
                </span>
                <Sparkline values={line.series} label={`recorded sizes of ${line.path}`} />
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

export function GrowthView() {
  const { state } = useShell();
  const [period, setPeriod] = useState<GrowthPeriod>('previous');
  const { loading, growth, error } = useGrowth(period, state.summary);
  return (
    <div className="growth-view">
      <header className="growth-head">
        <div className="growth-periods" role="radiogroup" aria-label="Compare with">
          {GROWTH_PERIODS.map((p) => (
            <button
              key={p.period}
              type="button"
              role="radio"
              aria-checked={period === p.period}
              className={`view-pill${period === p.period ? ' is-active' : ''}`}
              onClick={() => setPeriod(p.period)}
            >
              {p.label}
            </button>
          ))}
        </div>
        {growth && (
          <p className="growth-summary">
            {shortDate(growth.then.started_unix_ms)} → {shortDate(growth.now.started_unix_ms)}:{' '}
            {formatBytes(growth.total_then)} → {formatBytes(growth.total_now)} (
            {signedBytes(growth.total_now - growth.total_then)})
          </p>
        )}
      </header>
      {error && <p className="growth-empty is-error">{error}</p>}
      {!loading && !error && !growth && (
        <p className="growth-empty">
          No growth to show yet: it needs two recorded scans of this folder. Turn the history on, then scan again later.
        </p>
      )}
      {growth && (
        <>
          <GrowthRows title="Grew most" lines={growth.grew} />
          <GrowthRows title="Shrank most" lines={growth.shrank} />
        </>
      )}
      <HistorySetting />
      <FleetPanel />
    </div>
  );
}
