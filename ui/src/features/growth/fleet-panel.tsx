// The fleet: a shared catalogue that many hosts record into, opened by its connection string. It
// lists the hosts with their roots, newest scans and growth over 7 days; a host's newest scan can
// be browsed read-only in the views; a host's growth opens below, and its two compared scans can
// go into the before and after slots, rebuilt from the catalogue's rows, for the full report. A catalogue that cannot be reached says why; the local
// views never depend on it.
import { useState } from 'react';
import { commands, errorText } from '../../lib/commands';
import { formatBytes } from '../../lib/format';
import { shortDate, signedBytes } from '../../lib/history-texts';
import type { FleetGrowth, FleetScan, FleetView, SlotKey } from '../../types/records';
import { shareText } from './growth-texts';

interface Picked {
  host: string;
  growth: FleetGrowth | null;
}

export function FleetPanel() {
  const [url, setUrl] = useState('');
  const [fleet, setFleet] = useState<{ url: string; view: FleetView } | null>(null);
  const [picked, setPicked] = useState<Picked | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const open = () => {
    const typed = url.trim();
    setBusy(true);
    setStatus(null);
    setPicked(null);
    commands
      .openFleet(typed)
      .then(
        (view) => setFleet({ url: typed, view }),
        (e: unknown) => {
          setFleet(null);
          setStatus(errorText(e));
        },
      )
      .finally(() => setBusy(false));
  };
  const showHost = (scan: FleetScan) => {
    if (!fleet) return;
    setStatus(null);
    commands.getFleetGrowth(fleet.url, scan.host, scan.root).then(
      (growth) => setPicked({ host: scan.host, growth }),
      (e: unknown) => setStatus(errorText(e)),
    );
  };
  // The views follow the "scan://done" the backend sends once the scan is the tree.
  const browse = (scan: FleetScan) => {
    if (!fleet) return;
    setStatus(null);
    commands.browseFleetScan(fleet.url, scan.id).catch((e: unknown) => setStatus(errorText(e)));
  };
  const intoSlot = (scan: FleetScan, slot: SlotKey) => {
    if (!fleet) return;
    commands.loadFleetScanIntoSlot(fleet.url, scan.id, slot).then(
      (meta) => setStatus(`${slot}: ${meta.source} — open Snapshots to compare`),
      (e: unknown) => setStatus(errorText(e)),
    );
  };

  return (
    <section className="fleet-panel" aria-label="Fleet">
      <h3>Fleet</h3>
      <form
        className="fleet-open"
        onSubmit={(e) => {
          e.preventDefault();
          open();
        }}
      >
        <input
          type="text"
          aria-label="Shared catalogue"
          placeholder="postgresql://reader@db.example/fleet"
          autoComplete="off"
          spellCheck={false}
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
        <button type="submit" className="btn small" disabled={busy || !url.trim()}>
          Open
        </button>
      </form>
      {status && (
        <p className="fleet-status" aria-live="polite">
          {status}
        </p>
      )}
      {fleet && (
        <>
          <p className="fleet-catalog mono">{fleet.view.catalog}</p>
          {fleet.view.hosts.length === 0 ? (
            <p className="growth-empty">No host has recorded a scan here yet.</p>
          ) : (
            <table className="fleet-hosts">
              <thead>
                <tr>
                  <th>Host</th>
                  <th>Root</th>
                  <th>Newest scan</th>
                  <th>Total</th>
                  <th>Free</th>
                  <th>7 days</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {fleet.view.hosts.map(({ latest, change }) => (
                  <tr key={latest.host}>
                    <td>
                      <button type="button" className="linkish" onClick={() => showHost(latest)}>
                        {latest.host}
                      </button>
                    </td>
                    <td className="mono">{latest.root}</td>
                    <td>{shortDate(latest.started_unix_ms)}</td>
                    <td>{formatBytes(latest.bytes)}</td>
                    <td>{latest.volume_free === null ? '—' : formatBytes(latest.volume_free)}</td>
                    <td>{change === null ? '—' : signedBytes(change)}</td>
                    <td>
                      <button
                        type="button"
                        className="btn small"
                        title="browse this scan in Home, Map and List, read-only"
                        onClick={() => browse(latest)}
                      >
                        Browse
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      {picked && <HostGrowth picked={picked} onSlot={intoSlot} />}
    </section>
  );
}

function HostGrowth({ picked, onSlot }: { picked: Picked; onSlot(scan: FleetScan, slot: SlotKey): void }) {
  const { growth } = picked;
  if (!growth) return <p className="growth-empty">{picked.host} has fewer than two complete scans of its root.</p>;
  return (
    <section className="fleet-host" aria-label={`Growth on ${picked.host}`}>
      <h4>
        {picked.host}: {shortDate(growth.then.started_unix_ms)} → {shortDate(growth.now.started_unix_ms)}
      </h4>
      <div className="fleet-slots">
        <button type="button" className="btn small" onClick={() => onSlot(growth.then, 'before')}>
          Scan of {shortDate(growth.then.started_unix_ms)} as before
        </button>
        <button type="button" className="btn small" onClick={() => onSlot(growth.now, 'after')}>
          Scan of {shortDate(growth.now.started_unix_ms)} as after
        </button>
      </div>
      <ol className="growth-list">
        {growth.grew.map((line) => (
          <li key={line.path} className="fleet-line">
            <span className="growth-change">{signedBytes(line.change)}</span>
            <span className="growth-share">{shareText(line.share)}</span>
            <span className="growth-path mono">{line.path}</span>
            <span className="growth-sizes">
              {formatBytes(line.bytes_then)} → {formatBytes(line.bytes_now)}
            </span>
          </li>
        ))}
      </ol>
    </section>
  );
}
