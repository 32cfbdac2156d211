// The live scan: counters, speed, time left and the live board while a scan runs; the same frame
// shows a scan that found nothing, with the reason and a way to retry.
import { useMemo, useRef } from 'react';
import { formatBytes, formatCount, formatDuration, formatTimeLeft, plural } from '../../lib/format';
import { isFailedScan } from '../../lib/scan-state';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { LiveBoard } from './live-board';
import { useScan } from './use-scan-state';
import {
  FAILED_SAMPLES_SHOWN,
  displayName,
  failureTexts,
  progressPercent,
  remainingMs,
  scanCountsLine,
  scanFigures,
  smoothRate,
  usedBytesOf,
} from './scan-values';

function Card({ label, value, sub }: { label: string; value: string; sub: string }) {
  return (
    <div className="stat-card">
      <div className="stat-label">{label}</div>
      <div className="stat-value">{value}</div>
      <div className="stat-sub">{sub}</div>
    </div>
  );
}

export function ScanScreen() {
  const { state, actions } = useShell();
  const scan = useScan();
  const { progress, permissionMessage } = scan;
  const { lastScan, scanning, scanRootText, scanRoots, runtime } = state;
  const failed = !scanning && isFailedScan(lastScan) ? lastScan : null;
  const figures = scanFigures(progress, failed);

  // Smoothed for the life of this screen, one step per progress batch.
  const smoothed = useRef(0);
  const speed = useMemo(() => {
    smoothed.current = smoothRate(smoothed.current, figures.rate);
    return smoothed.current > 0 ? Math.round(smoothed.current) : figures.rate;
    // One step per batch: the batch object is the trigger, not the numbers derived from it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [progress]);

  const used = usedBytesOf(scanRootText, scanRoots);
  const percent = progressPercent(figures.bytes, used);
  const remaining = remainingMs(figures.bytes, used, percent, speed);
  const macLimited = runtime?.platform === 'macos' && runtime.mac_full_disk_access !== 'likely';
  const currentPath = progress?.current_path || scanRootText || '…';
  const words = wordsFor(runtime?.platform);
  const failure = failed ? failureTexts(failed, displayName(scanRootText, scanRoots, words)) : null;

  return (
    <div className={`scan-screen${failed ? ' is-failed' : ''}`} data-drag-region>
      <header className="scan-title-bar" data-drag-region>
        <h1 className="scan-title">
          {failure ? failure.title : `Scanning ${displayName(scanRootText, scanRoots, words)}`}
        </h1>
        <div className="scan-title-actions">
          {failed ? (
            <>
              {state.summary?.tree_source === 'scan' && (
                <button type="button" className="btn primary" onClick={actions.backToResults}>
                  Back to the previous results
                </button>
              )}
              <button
                type="button"
                className={`btn${state.summary?.tree_source === 'scan' ? '' : ' primary'}`}
                onClick={actions.scanCurrentRoot}
              >
                Retry scan
              </button>
              <button type="button" className="btn" onClick={actions.pickFolder}>
                Scan a smaller folder
              </button>
              {macLimited && (
                <button type="button" className="btn" onClick={scan.openPrivacySettings}>
                  Open System Settings
                </button>
              )}
            </>
          ) : (
            <>
              <span className="scan-estimate">
                {percent === null
                  ? 'estimating…'
                  : `${Math.round(percent)}%${remaining !== null ? ` · ${formatTimeLeft(remaining)} left` : ''}`}
              </span>
              <button type="button" className="btn" onClick={actions.cancelScan}>
                Cancel scan
              </button>
            </>
          )}
        </div>
      </header>
      <div
        className="progress-line"
        role="progressbar"
        aria-valuenow={percent === null ? undefined : Math.round(percent)}
      >
        {scanning && percent === null ? (
          <div className="progress-sweep" />
        ) : (
          <div className="progress-fill" style={{ width: `${percent ?? 0}%` }} />
        )}
      </div>
      <div className="scan-body">
        <div className="stat-cards">
          <Card label="FILES FOUND" value={formatCount(figures.files)} sub="and counting" />
          <Card
            label="INDEXED SO FAR"
            value={formatBytes(figures.bytes)}
            sub={
              used !== null ? `of ${formatBytes(used)} in use` : `${plural(figures.dirs, 'folder', 'folders')} so far`
            }
          />
          <Card
            label="SPEED"
            value={speed > 0 ? `${formatBytes(speed)}/s` : '…'}
            sub="metadata only — nothing is opened"
          />
          <Card
            label="TIME LEFT"
            value={scanning && remaining !== null ? formatTimeLeft(remaining) : '…'}
            sub={`elapsed ${formatDuration(figures.elapsedMs)}`}
          />
        </div>
        <div className="scan-status-line">
          {failure ? (
            <span className="now-reading error-line">
              <span className="now-label">Error:</span>
              <span className="now-path">{failure.reason}</span>
            </span>
          ) : (
            <span className="now-reading">
              <span className="now-label">Now reading:</span>
              <span className="now-path start-cut" title={currentPath}>
                <bdi dir="ltr">{currentPath}</bdi>
              </span>
            </span>
          )}
          <span className="scan-counts">{scanCountsLine(figures)}</span>
        </div>
        {scanning && macLimited && (
          <p className="scan-note warn">macOS is blocking some folders. Grant Full Disk Access for complete results.</p>
        )}
        {failure && failure.samples.length > 0 && (
          <ul className="failed-samples">
            {failure.samples.slice(0, FAILED_SAMPLES_SHOWN).map((s, i) => (
              <li key={i}>
                <span className="mono sample-path">{s.path}</span>
                <span className="sample-message">{s.message}</span>
              </li>
            ))}
          </ul>
        )}
        {permissionMessage && <p className="scan-note">{permissionMessage}</p>}
        {!failed && <LiveBoard scanning={scanning} rootText={scanRootText} largest={progress?.largest_so_far ?? []} />}
      </div>
    </div>
  );
}
