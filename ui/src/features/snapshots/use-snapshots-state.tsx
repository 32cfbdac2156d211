// The Snapshots feature's state: the two comparison slots, the panel's status line and the diff
// report, with the slot and report operations. SnapshotsProvider keeps it for the whole window,
// since the toolbar shows how many slots are loaded while the panel is closed.
//
// A slot or report failure goes to the panel's own status line ("error: …"), not the global error.
//
// Files are picked as the host allows: in the window through its file chooser, whose path goes to
// the same commands a typed path does; in a browser as downloads from the server and uploads to
// it. A cancelled chooser changes nothing, not even the status line.
import { useCallback, useEffect, useMemo, type ReactNode } from 'react';
import { commands, errorText, type PdfExport } from '../../lib/commands';
import { useShell } from '../../lib/shell-state';
import { requiredContext } from '../../lib/required-context';
import { usePatchState } from '../../lib/use-patch-state';
import type { DiffReportResponse, ReportMetadata, SlotKey, SnapshotSlotsView } from '../../types/records';
import {
  capturedStatus,
  clearedStatus,
  errorStatus,
  loadedStatus,
  NO_REPORT_STATUS,
  PDF_BLOCKED_STATUS,
  PDF_PRINTING_STATUS,
  pdfExportedStatus,
  reportDownloadedStatus,
  reportFileName,
  reportReadyStatus,
  reportSavedStatus,
  savedStatus,
  snapshotDownloadedStatus,
  snapshotFileName,
} from './snapshot-texts';

interface SnapshotsData {
  slots: SnapshotSlotsView | null;
  status: string | null;
  diffReport: DiffReportResponse | null;
  /** The header the report was made for: a browser's download asks the server for the same. */
  reportForm: ReportMetadata | null;
  slotBusy: boolean;
  reportBusy: boolean;
}

const INITIAL: SnapshotsData = {
  slots: null,
  status: null,
  diffReport: null,
  reportForm: null,
  slotBusy: false,
  reportBusy: false,
};

export interface SnapshotsState extends SnapshotsData {
  saveSnapshot(path: string): void;
  loadSnapshot(path: string, slot: SlotKey): void;
  /** Reads the slots again: other views (the fleet's) may have filled one meanwhile. */
  reloadSlots(): void;
  /** Puts a scan recorded in the history into a slot, from the snapshot the history kept. */
  loadRecordedScan(scanId: number, slot: SlotKey): void;
  captureSnapshot(slot: SlotKey): void;
  clearSlot(slot: SlotKey): void;
  generateReport(form: ReportMetadata): void;
  saveReport(path: string): void;
  /** True in the window: files come from its chooser; false in a browser: downloads and uploads. */
  readonly chooser: boolean;
  /** The current tree into a file the chooser names, or a download. */
  saveSnapshotFile(): void;
  /** A snapshot file into `slot`: the one the chooser names, or `file` the user picked in a browser. */
  loadSnapshotFile(slot: SlotKey, file?: File): void;
  /** The report into a file the chooser names, or a download. */
  saveReportFile(): void;
  exportPdf(): void;
}

/** The status line after an export; a cancelled file chooser leaves the line as it was. */
function exportStatus(outcome: PdfExport, previous: string | null): string | null {
  switch (outcome.kind) {
    case 'saved':
      return pdfExportedStatus(outcome.path);
    case 'printing':
      return PDF_PRINTING_STATUS;
    case 'blocked':
      return PDF_BLOCKED_STATUS;
    case 'cancelled':
      return previous;
  }
}

const [SnapshotsContext, useSnapshots] = requiredContext<SnapshotsState>('Snapshots');
export { useSnapshots };

function useSnapshotsState(): SnapshotsState {
  const { fail } = useShell().actions;
  const [data, patch, latest] = usePatchState<SnapshotsData>(INITIAL);

  // The slots the backend kept from before, once.
  const reloadSlots = useCallback(() => {
    commands.getSnapshotSlots().then((slots) => patch({ slots }), fail);
  }, [patch, fail]);
  useEffect(reloadSlots, [reloadSlots]);

  /** The slot operations: one busy flag, the returned text as the status, then the slots again. */
  const slotOp = useCallback(
    async (op: () => Promise<string>) => {
      patch({ slotBusy: true, status: null });
      try {
        patch({ status: await op() });
        try {
          patch({ slots: await commands.getSnapshotSlots() });
        } catch (e) {
          fail(e);
        }
      } catch (e) {
        patch({ status: errorStatus(errorText(e)) });
      } finally {
        patch({ slotBusy: false });
      }
    },
    [patch, fail],
  );

  const generateReport = useCallback(
    (form: ReportMetadata) => {
      patch({ reportBusy: true, status: null });
      commands
        .generateDiffReport(form)
        .then(
          (diffReport) =>
            patch({ diffReport, reportForm: { ...form }, status: reportReadyStatus(diffReport.reclaimed_bytes) }),
          (e: unknown) => patch({ status: errorStatus(errorText(e)) }),
        )
        .finally(() => patch({ reportBusy: false }));
    },
    [patch],
  );

  const saveReport = useCallback(
    (path: string) => {
      const report = latest.current.diffReport;
      if (!report) {
        patch({ status: NO_REPORT_STATUS });
        return;
      }
      patch({ reportBusy: true });
      commands
        .saveReportHtml(path, report.html)
        .then(
          () => patch({ status: reportSavedStatus(path) }),
          (e: unknown) => patch({ status: errorStatus(errorText(e)) }),
        )
        .finally(() => patch({ reportBusy: false }));
    },
    [latest, patch],
  );

  const chooser = commands.hasFileChooser();
  // A chooser that could not open says so on the panel's line, as a failed save would.
  const chooserFailed = useCallback((e: unknown) => patch({ status: errorStatus(errorText(e)) }), [patch]);

  const saveSnapshotFile = useCallback(() => {
    const name = snapshotFileName(new Date());
    if (!chooser) {
      void slotOp(async () => {
        await commands.downloadSnapshot(name);
        return snapshotDownloadedStatus(name);
      });
      return;
    }
    commands.chooseFile('save_snapshot', name).then((path) => {
      if (path !== null) void slotOp(async () => savedStatus(await commands.saveCurrentSnapshot(path)));
    }, chooserFailed);
  }, [chooser, slotOp, chooserFailed]);

  const loadSnapshotFile = useCallback(
    (slot: SlotKey, file?: File) => {
      if (file) {
        void slotOp(async () => loadedStatus(slot, await commands.uploadSnapshotIntoSlot(file, slot)));
        return;
      }
      commands.chooseFile('load_snapshot').then((path) => {
        if (path !== null) void slotOp(async () => loadedStatus(slot, await commands.loadSnapshotIntoSlot(path, slot)));
      }, chooserFailed);
    },
    [slotOp, chooserFailed],
  );

  const saveReportFile = useCallback(() => {
    const { diffReport, reportForm } = latest.current;
    if (!diffReport || !reportForm) {
      patch({ status: NO_REPORT_STATUS });
      return;
    }
    const name = reportFileName(new Date());
    if (chooser) {
      commands.chooseFile('save_report', name).then((path) => {
        if (path !== null) saveReport(path);
      }, chooserFailed);
      return;
    }
    patch({ reportBusy: true });
    commands
      .downloadReport(reportForm, name)
      .then(
        () => patch({ status: reportDownloadedStatus(name) }),
        (e: unknown) => patch({ status: errorStatus(errorText(e)) }),
      )
      .finally(() => patch({ reportBusy: false }));
  }, [chooser, latest, patch, saveReport, chooserFailed]);

  const exportPdf = useCallback(() => {
    const report = latest.current.diffReport;
    if (!report) {
      patch({ status: NO_REPORT_STATUS });
      return;
    }
    patch({ reportBusy: true });
    commands
      .exportReportPdf(report.html)
      .then(
        (outcome) => patch({ status: exportStatus(outcome, latest.current.status) }),
        (e: unknown) => patch({ status: errorStatus(errorText(e)) }),
      )
      .finally(() => patch({ reportBusy: false }));
  }, [latest, patch]);

  return useMemo(
    () => ({
      ...data,
      saveSnapshot: (path: string) => void slotOp(async () => savedStatus(await commands.saveCurrentSnapshot(path))),
      loadSnapshot: (path: string, slot: SlotKey) =>
        void slotOp(async () => loadedStatus(slot, await commands.loadSnapshotIntoSlot(path, slot))),
      reloadSlots,
      loadRecordedScan: (scanId: number, slot: SlotKey) =>
        void slotOp(async () => loadedStatus(slot, await commands.loadRecordedScanIntoSlot(scanId, slot))),
      captureSnapshot: (slot: SlotKey) =>
        void slotOp(async () => capturedStatus(slot, await commands.snapshotCurrentIntoSlot(slot))),
      clearSlot: (slot: SlotKey) =>
        void slotOp(async () => {
          await commands.clearSnapshotSlot(slot);
          return clearedStatus(slot);
        }),
      generateReport,
      saveReport,
      chooser,
      saveSnapshotFile,
      loadSnapshotFile,
      saveReportFile,
      exportPdf,
    }),
    [
      data,
      slotOp,
      reloadSlots,
      generateReport,
      saveReport,
      chooser,
      saveSnapshotFile,
      loadSnapshotFile,
      saveReportFile,
      exportPdf,
    ],
  );
}

export function SnapshotsProvider({ children }: { children: ReactNode }) {
  const snapshots = useSnapshotsState();
  return <SnapshotsContext.Provider value={snapshots}>{children}</SnapshotsContext.Provider>;
}
