// The Snapshots feature's state: the two comparison slots, the panel's status line and the diff
// report, with the slot and report operations. SnapshotsProvider keeps it for the whole window,
// since the toolbar shows how many slots are loaded while the panel is closed.
//
// A slot or report failure goes to the panel's own status line ("error: …"), not the global error.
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
  reportReadyStatus,
  reportSavedStatus,
  savedStatus,
} from './snapshot-texts';

interface SnapshotsData {
  slots: SnapshotSlotsView | null;
  status: string | null;
  diffReport: DiffReportResponse | null;
  slotBusy: boolean;
  reportBusy: boolean;
}

const INITIAL: SnapshotsData = { slots: null, status: null, diffReport: null, slotBusy: false, reportBusy: false };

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
          (diffReport) => patch({ diffReport, status: reportReadyStatus(diffReport.reclaimed_bytes) }),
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
      exportPdf,
    }),
    [data, slotOp, reloadSlots, generateReport, saveReport, exportPdf],
  );
}

export function SnapshotsProvider({ children }: { children: ReactNode }) {
  const snapshots = useSnapshotsState();
  return <SnapshotsContext.Provider value={snapshots}>{children}</SnapshotsContext.Provider>;
}
