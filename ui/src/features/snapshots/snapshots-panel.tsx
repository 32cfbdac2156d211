// The Snapshots panel: save the current tree to a file, fill the before and after slots, type the
// report's header, generate the comparison report, save it as HTML and export it as PDF. Files come
// from the window's file chooser, or in a browser are downloaded and uploaded; a typed path works
// in both. Every failure lands in the panel's status line, which stays at the top of the panel's
// view while the panel scrolls, so the confirmation of a save at the bottom is seen.
import { useEffect, useRef, useState } from 'react';
import { RecordedScans } from '../../components/recorded-scans';
import { useDialogFocus } from '../../components/use-dialog-focus';
import { formatBytes, formatCount, plural, trashName } from '../../lib/format';
import { useShell } from '../../lib/shell-state';
import {
  defaultReportForm,
  isErrorStatus,
  loadedSlotCount,
  provenanceLine,
  reconciliationHeadline,
  REPORT_FIELDS,
  REPORT_SECTIONS,
  stillInTrashLine,
} from './snapshot-texts';
import type { DiffReportResponse, ReportMetadata, SlotKey, SnapshotMeta } from '../../types/records';
import { useSnapshots } from './use-snapshots-state';
import './snapshots-panel.css';

interface SlotCardProps {
  slot: SlotKey;
  label: string;
  meta: SnapshotMeta | null;
  busy: boolean;
}

function SlotCard({ slot, label, meta, busy }: SlotCardProps) {
  const snapshots = useSnapshots();
  const [path, setPath] = useState('');
  const trimmed = path.trim();
  return (
    <section className={`slot-card${meta ? ' is-loaded' : ''}`} aria-label={label}>
      <header className="slot-card-head">
        <strong>{label}</strong>
        <span className="slot-state">{meta ? 'loaded' : 'empty'}</span>
        <button type="button" className="btn small" disabled={busy || !meta} onClick={() => snapshots.clearSlot(slot)}>
          Clear
        </button>
      </header>
      {meta && (
        <div className="slot-meta mono">
          <span title={meta.source}>src: {meta.source}</span>
          <span title={meta.root_path}>root: {meta.root_path}</span>
          <span className="slot-sizes">
            size: {formatBytes(meta.root_bytes)} / nodes: {formatCount(meta.node_count)} / files:{' '}
            {formatCount(meta.files)}
          </span>
          <span className="slot-provenance" title={provenanceLine(meta.provenance)}>
            {provenanceLine(meta.provenance)}
          </span>
        </div>
      )}
      <div className="slot-actions">
        <LoadFileButton slot={slot} label={label} busy={busy} />
        <button type="button" className="btn small" disabled={busy} onClick={() => snapshots.captureSnapshot(slot)}>
          Use current tree
        </button>
      </div>
      <div className="slot-actions">
        <input
          className="text-field mono"
          placeholder={`~/${slot}.fls`}
          title="A Ferrolune snapshot (.fls), or an ncdu or gdu JSON export (ncdu -o, gdu -o)"
          aria-label={`${label} snapshot path`}
          value={path}
          disabled={busy}
          onChange={(e) => setPath(e.target.value)}
        />
        <button
          type="button"
          className="btn small"
          disabled={busy || !trimmed}
          onClick={() => snapshots.loadSnapshot(trimmed, slot)}
        >
          Load .fls
        </button>
      </div>
    </section>
  );
}

/** Loads a snapshot file into the slot: from the window's chooser, or a file the browser uploads. */
function LoadFileButton({ slot, label, busy }: { slot: SlotKey; label: string; busy: boolean }) {
  const snapshots = useSnapshots();
  const picker = useRef<HTMLInputElement>(null);
  if (snapshots.chooser) {
    return (
      <button type="button" className="btn small" disabled={busy} onClick={() => snapshots.loadSnapshotFile(slot)}>
        Choose file…
      </button>
    );
  }
  return (
    <>
      <button type="button" className="btn small" disabled={busy} onClick={() => picker.current?.click()}>
        Upload file…
      </button>
      <input
        ref={picker}
        type="file"
        hidden
        accept=".fls,.json"
        aria-label={`${label} snapshot file`}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) snapshots.loadSnapshotFile(slot, file);
        }}
      />
    </>
  );
}

function Preview({ report, trash }: { report: DiffReportResponse; trash: string }) {
  const net = report.reclaimed_bytes - report.added_bytes;
  const netText = net < 0 ? `−${formatBytes(-net)}` : formatBytes(net);
  return (
    <section className="report-preview" aria-label="Report preview">
      <div className="report-paper" aria-hidden="true">
        <div className="paper-line wide" />
        <div className="paper-figure">{formatBytes(report.reclaimed_bytes)}</div>
        <div className="paper-line" />
        <div className="paper-line short" />
        <div className="paper-line" />
      </div>
      <div className="report-figures">
        <strong>Report ready</strong>
        <span>{formatBytes(report.reclaimed_bytes)} reclaimed</span>
        <span>{formatBytes(report.added_bytes)} added</span>
        <span className={`report-net ${net < 0 ? 'is-negative' : 'is-positive'}`}>{netText} net</span>
        <span className="dim">
          {plural(report.files_removed, 'file', 'files')} removed · {formatCount(report.files_added)} added
        </span>
        <span className="dim">
          {plural(report.dirs_removed, 'dir', 'dirs')} removed · {formatCount(report.dirs_added)} added
        </span>
        <span className="dim">
          {formatCount(report.top_removed_count)} removed · {formatCount(report.top_shrunk_count)} shrunk ·{' '}
          {formatCount(report.top_unchanged_count)} unchanged
        </span>
        <span className="report-reconciliation">{reconciliationHeadline(report.reconciliation, trash)}</span>
        <span className="dim">{stillInTrashLine(report.reconciliation, trash)}</span>
        {report.warnings.length > 0 && (
          <ul className="report-warnings" aria-label="Comparison warnings">
            {report.warnings.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

/** A file path field and the button that saves to the trimmed path; the button waits for a path. */
function PathSaveRow({
  placeholder,
  label,
  path,
  onPathChange,
  disabled,
  buttonText,
  onSave,
}: {
  placeholder: string;
  label: string;
  path: string;
  onPathChange: (path: string) => void;
  disabled: boolean;
  buttonText: string;
  onSave: (path: string) => void;
}) {
  return (
    <div className="snapshots-row">
      <input
        className="text-field mono"
        placeholder={placeholder}
        aria-label={label}
        value={path}
        disabled={disabled}
        onChange={(e) => onPathChange(e.target.value)}
      />
      <button type="button" className="btn" disabled={disabled || !path.trim()} onClick={() => onSave(path.trim())}>
        {buttonText}
      </button>
    </div>
  );
}

export function SnapshotsPanel() {
  const { state, actions } = useShell();
  const trash = trashName(state.runtime?.platform);
  const snapshots = useSnapshots();
  const [savePath, setSavePath] = useState('');
  const [reportPath, setReportPath] = useState('');
  const [form, setForm] = useState<ReportMetadata>(() => defaultReportForm(new Date()));
  const busy = snapshots.slotBusy || snapshots.reportBusy;
  const slots = snapshots.slots;
  const loaded = loadedSlotCount(slots);
  const bothLoaded = loaded === 2;
  const report = snapshots.diffReport;
  const status = snapshots.status;
  const set = (key: keyof ReportMetadata, value: string) => setForm((f) => ({ ...f, [key]: value }));
  const dialog = useDialogFocus<HTMLElement>(busy ? null : actions.toggleSnapshots);
  const { reloadSlots } = snapshots;
  useEffect(reloadSlots, [reloadSlots]);

  return (
    <section
      ref={dialog}
      className="side-panel snapshots-panel"
      role="dialog"
      aria-modal="true"
      aria-label="Snapshots"
      tabIndex={-1}
    >
      <header className="side-panel-head">
        <div>
          <div className="kicker snapshots-kicker">Snapshots &amp; report</div>
          <h2 className="snapshots-heading">{loaded}/2 snapshots loaded</h2>
          <p className="snapshots-intro">Compare two scans and prepare the client cleanup report.</p>
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label="close"
          title="Close"
          disabled={busy}
          onClick={actions.toggleSnapshots}
        >
          ×
        </button>
      </header>

      {status && (
        <div className={`snapshots-status${isErrorStatus(status) ? ' is-error' : ''}`} aria-live="polite">
          {status}
        </div>
      )}

      <RecordedScans busy={busy} onPick={snapshots.loadRecordedScan} />

      <section className="snapshots-section" aria-label="Save current tree">
        <h3>Save current tree</h3>
        <div className="snapshots-row">
          <button type="button" className="btn primary" disabled={busy} onClick={snapshots.saveSnapshotFile}>
            {snapshots.chooser ? 'Save snapshot…' : 'Download snapshot'}
          </button>
        </div>
        <PathSaveRow
          placeholder="or type a path: ~/snapshot.fls"
          label="Snapshot file path"
          path={savePath}
          onPathChange={setSavePath}
          disabled={busy}
          buttonText="Save .fls"
          onSave={snapshots.saveSnapshot}
        />
      </section>

      <div className="slot-cards">
        <SlotCard slot="before" label="Before" meta={slots?.before ?? null} busy={busy} />
        <SlotCard slot="after" label="After" meta={slots?.after ?? null} busy={busy} />
      </div>

      <section className="snapshots-section" aria-label="Report metadata">
        <h3>Report metadata</h3>
        <div className="report-form">
          {REPORT_FIELDS.map((f) => (
            <label key={f.key} className="report-field">
              <span className="field-label">{f.label}</span>
              <input
                className="text-field"
                value={form[f.key]}
                disabled={busy}
                onChange={(e) => set(f.key, e.target.value)}
              />
            </label>
          ))}
        </div>
        <label className="report-field">
          <span className="field-label">Notes</span>
          <textarea
            className="text-field report-notes"
            rows={2}
            value={form.technician_notes}
            disabled={busy}
            onChange={(e) => set('technician_notes', e.target.value)}
          />
        </label>
        <ul className="report-sections" aria-label="Included sections">
          {REPORT_SECTIONS.map((name) => (
            <li key={name}>
              <label>
                <input type="checkbox" checked readOnly disabled /> {name}
              </label>
            </li>
          ))}
        </ul>
        <div className="snapshots-row">
          <button
            type="button"
            className="btn primary"
            disabled={busy || !bothLoaded}
            onClick={() => snapshots.generateReport(form)}
          >
            {snapshots.reportBusy ? 'Generating...' : 'Generate report'}
          </button>
          <button type="button" className="btn" disabled={busy || !report} onClick={snapshots.exportPdf}>
            Export PDF
          </button>
        </div>
        {!bothLoaded && <p className="snapshots-hint">Load both slots to enable</p>}
      </section>

      {report && <Preview report={report} trash={trash} />}

      <section className="snapshots-section" aria-label="Save report HTML">
        <h3>Save report HTML</h3>
        <div className="snapshots-row">
          <button type="button" className="btn primary" disabled={busy || !report} onClick={snapshots.saveReportFile}>
            {snapshots.chooser ? 'Save report…' : 'Download report'}
          </button>
        </div>
        <PathSaveRow
          placeholder="or type a path: ~/report.html"
          label="Report file path"
          path={reportPath}
          onPathChange={setReportPath}
          disabled={busy || !report}
          buttonText="Save HTML"
          onSave={snapshots.saveReport}
        />
      </section>
    </section>
  );
}
