// The shell's basket and snapshot operations: staging, ticking and committing through the deletion
// basket, and filling the comparison slots and the report. The shell composes them into its
// actions; the Review and Snapshots panels call them through useShell().
//
// Basket failures go to the global error message and leave the UI's list as it was; snapshot
// failures go to the Snapshots panel's own status line instead.
import { useCallback, useMemo, useRef, type MutableRefObject } from 'react';
import { basketCoverage, victorySummary } from '../lib/basket';
import { commands, errorText } from '../lib/commands';
import type { ShellData } from '../lib/shell-context';
import {
  capturedStatus,
  clearedStatus,
  errorStatus,
  loadedStatus,
  NO_REPORT_STATUS,
  reportReadyStatus,
  reportSavedStatus,
  savedStatus,
} from '../lib/snapshots';
import type { ReportMetadata, SlotKey } from '../types/records';
import { wordsFor } from '../lib/words';

type Patch = Partial<ShellData> | ((s: ShellData) => Partial<ShellData>);

interface Deps {
  patch(p: Patch): void;
  dataRef: MutableRefObject<ShellData>;
  fail(e: unknown): void;
  scanCurrentRoot(): void;
}

export function useBasketActions({ patch, dataRef, fail, scanCurrentRoot }: Deps) {
  // Node ids whose basket_add is under way: a double press or an overlapping group adds once.
  const adding = useRef(new Set<number>());

  const refreshBasket = useCallback(async () => {
    try {
      patch({ basketItems: await commands.basketList() });
    } catch (e) {
      fail(e);
    }
  }, [patch, fail]);

  /** Runs one basket command; refreshes the list after it, and keeps the list when it fails. */
  const basketOp = useCallback(
    async (op: () => Promise<unknown>, after: Partial<ShellData> = {}) => {
      try {
        await op();
      } catch (e) {
        fail(e);
        return;
      }
      await refreshBasket();
      patch(after);
    },
    [fail, refreshBasket, patch],
  );

  const addAndReview = useCallback(
    (nodeId: number) => {
      if (adding.current.has(nodeId)) return;
      adding.current.add(nodeId);
      void basketOp(() => commands.basketAdd(nodeId), {
        reviewOpen: true,
        snapshotsOpen: false,
        commitReport: null,
      }).finally(() => adding.current.delete(nodeId));
    },
    [basketOp],
  );

  const stageOne = useCallback(
    (nodeId: number) => {
      if (adding.current.has(nodeId)) return;
      adding.current.add(nodeId);
      void basketOp(() => commands.basketAdd(nodeId), { commitReport: null }).finally(() =>
        adding.current.delete(nodeId),
      );
    },
    [basketOp],
  );

  const stageGroup = useCallback(
    (nodeIds: readonly number[], ticked: boolean) => {
      const staged = new Set(dataRef.current.basketItems.map((i) => i.node_id));
      const todo = [...new Set(nodeIds)].filter((id) => !staged.has(id) && !adding.current.has(id));
      for (const id of todo) adding.current.add(id);
      void (async () => {
        try {
          for (const id of todo) {
            const item = await commands.basketAdd(id);
            if (!ticked) await commands.basketSetSelected(item.id, false);
          }
        } catch (e) {
          fail(e);
        }
        // Some additions may have gone through before a failure: the list shows what is staged.
        await refreshBasket();
        patch({ reviewOpen: true, snapshotsOpen: false, commitReport: null });
      })().finally(() => {
        for (const id of todo) adding.current.delete(id);
      });
    },
    [dataRef, fail, refreshBasket, patch],
  );

  const toggleItem = useCallback(
    (itemId: number, selected: boolean) => void basketOp(() => commands.basketSetSelected(itemId, selected)),
    [basketOp],
  );
  const removeItems = useCallback(
    (itemIds: readonly number[]) =>
      void basketOp(async () => {
        for (const id of itemIds) await commands.basketRemove(id);
      }),
    [basketOp],
  );
  const clearBasket = useCallback(
    () => void basketOp(() => commands.basketClear(), { commitReport: null }),
    [basketOp],
  );

  const commit = useCallback(() => {
    if (dataRef.current.commitBusy) return;
    patch({ commitBusy: true });
    const before = dataRef.current.basketItems;
    const { coveredBy } = basketCoverage(before);
    void (async () => {
      try {
        // A covered item lies inside a ticked folder that moves as a whole; moving it on its own
        // first would only make the folder's move fail.
        for (const id of coveredBy.keys()) await commands.basketSetSelected(id, false);
        const report = await commands.basketCommit();
        const victory = victorySummary(
          before,
          report,
          dataRef.current.cleanupReport,
          wordsFor(dataRef.current.runtime?.platform),
        );
        const moved = report.items.filter((r) => r.status === 'trashed').map((r) => r.path);
        patch((s) => ({
          commitReport: report,
          victory,
          sizesChanged: s.sizesChanged || report.trashed > 0,
          movedPaths: [...s.movedPaths, ...moved],
        }));
      } catch (e) {
        fail(e);
      }
      await refreshBasket();
      patch({ commitBusy: false });
    })();
  }, [dataRef, patch, fail, refreshBasket]);

  const openTrash = useCallback(() => {
    commands.openTrash().catch(() => undefined);
  }, []);

  const closeReview = useCallback(
    () =>
      patch((s) =>
        s.commitReport && s.commitReport.trashed > 0
          ? { reviewOpen: false, commitReport: null, victory: null }
          : { reviewOpen: false },
      ),
    [patch],
  );

  const rescanFromVictory = useCallback(() => {
    patch({ reviewOpen: false, commitReport: null, victory: null });
    scanCurrentRoot();
  }, [patch, scanCurrentRoot]);

  /** The slot operations: one busy flag, the returned text as the status, then the slots again. */
  const slotOp = useCallback(
    async (op: () => Promise<string>) => {
      patch({ snapshotBusy: true, snapshotStatus: null });
      try {
        patch({ snapshotStatus: await op() });
        try {
          patch({ snapshotSlots: await commands.getSnapshotSlots() });
        } catch (e) {
          fail(e);
        }
      } catch (e) {
        patch({ snapshotStatus: errorStatus(errorText(e)) });
      } finally {
        patch({ snapshotBusy: false });
      }
    },
    [patch, fail],
  );

  const saveSnapshot = useCallback(
    (path: string) => void slotOp(async () => savedStatus(await commands.saveCurrentSnapshot(path))),
    [slotOp],
  );
  const loadSnapshot = useCallback(
    (path: string, slot: SlotKey) =>
      void slotOp(async () => loadedStatus(slot, await commands.loadSnapshotIntoSlot(path, slot))),
    [slotOp],
  );
  const captureSnapshot = useCallback(
    (slot: SlotKey) => void slotOp(async () => capturedStatus(slot, await commands.snapshotCurrentIntoSlot(slot))),
    [slotOp],
  );
  const clearSlot = useCallback(
    (slot: SlotKey) =>
      void slotOp(async () => {
        await commands.clearSnapshotSlot(slot);
        return clearedStatus(slot);
      }),
    [slotOp],
  );

  const generateReport = useCallback(
    (form: ReportMetadata) => {
      patch({ reportBusy: true, snapshotStatus: null });
      commands
        .generateDiffReport(form)
        .then(
          (diffReport) => patch({ diffReport, snapshotStatus: reportReadyStatus(diffReport.reclaimed_bytes) }),
          (e: unknown) => patch({ snapshotStatus: errorStatus(errorText(e)) }),
        )
        .finally(() => patch({ reportBusy: false }));
    },
    [patch],
  );

  const saveReport = useCallback(
    (path: string) => {
      const report = dataRef.current.diffReport;
      if (!report) {
        patch({ snapshotStatus: NO_REPORT_STATUS });
        return;
      }
      patch({ reportBusy: true });
      commands
        .saveReportHtml(path, report.html)
        .then(
          () => patch({ snapshotStatus: reportSavedStatus(path) }),
          (e: unknown) => patch({ snapshotStatus: errorStatus(errorText(e)) }),
        )
        .finally(() => patch({ reportBusy: false }));
    },
    [dataRef, patch],
  );

  return useMemo(
    () => ({
      addAndReview,
      stageOne,
      stageGroup,
      toggleItem,
      removeItems,
      clearBasket,
      commit,
      openTrash,
      closeReview,
      rescanFromVictory,
      saveSnapshot,
      loadSnapshot,
      captureSnapshot,
      clearSlot,
      generateReport,
      saveReport,
    }),
    [
      addAndReview,
      stageOne,
      stageGroup,
      toggleItem,
      removeItems,
      clearBasket,
      commit,
      openTrash,
      closeReview,
      rescanFromVictory,
      saveSnapshot,
      loadSnapshot,
      captureSnapshot,
      clearSlot,
      generateReport,
      saveReport,
    ],
  );
}

export type BasketActions = ReturnType<typeof useBasketActions>;
