// The Review feature's state: the deletion basket's list as the backend holds it, staging and
// ticking, the commit with its report and victory summary, and the paths moved since the tree on
// show was scanned. ReviewProvider also gives the rest of the page the shared basket (its count
// and "+ Basket") through lib/shell-state.
//
// Failures go to the global error message and leave the list as it was.
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { commands } from '../../lib/commands';
import { BasketContext, useShell, type Basket } from '../../lib/shell-state';
import { usePatchState } from '../../lib/use-patch-state';
import { wordsFor } from '../../lib/words';
import type { BasketItem, CommitReport } from '../../types/records';
import { basketCoverage, victorySummary, type VictorySummary } from './basket';
import { requiredContext } from '../../lib/required-context';

interface ReviewData {
  items: BasketItem[];
  commitReport: CommitReport | null;
  victory: VictorySummary | null;
  commitBusy: boolean;
  /** Paths moved to the Trash since the tree on show was scanned; the tree still holds them. */
  movedPaths: string[];
}

const INITIAL: ReviewData = { items: [], commitReport: null, victory: null, commitBusy: false, movedPaths: [] };

export interface ReviewState extends ReviewData {
  /** Ticking a cleanup candidate that is not staged yet: adds it, without opening anything. */
  stageOne(nodeId: number): void;
  /** Adds every node not yet staged or in flight, one after another, ticked or unticked. */
  stageGroup(nodeIds: readonly number[], ticked: boolean): void;
  toggleItem(itemId: number, selected: boolean): void;
  removeItems(itemIds: readonly number[]): void;
  clearBasket(): void;
  /** Unticks covered items, commits, keeps the report and the victory summary. */
  commit(): void;
  /** Opens the Trash folder; failures are ignored. */
  openTrash(): void;
  /** Closes the panel; after a commit that moved something the report is forgotten. */
  closeReview(): void;
  toggleReview(): void;
  /** The victory view's "Rescan to prove it": close, forget the report, scan the root again. */
  rescanFromVictory(): void;
}

const [ReviewContext, useReview] = requiredContext<ReviewState>('Review');
export { useReview };

function useReviewState(): { review: ReviewState; basket: Basket } {
  const { state: shell, actions: shellActions } = useShell();
  const { fail, openReview, closePanel, rescan, markSizesChanged } = shellActions;
  const [data, patch, latest] = usePatchState<ReviewData>(INITIAL);
  const shellRef = useRef(shell);
  shellRef.current = shell;
  // Node ids whose basket_add is under way: a double press or an overlapping group adds once.
  const adding = useRef(new Set<number>());

  const refreshBasket = useCallback(async () => {
    try {
      patch({ items: await commands.basketList() });
    } catch (e) {
      fail(e);
    }
  }, [patch, fail]);

  // The list the backend kept from before, once.
  useEffect(() => {
    void refreshBasket();
  }, [refreshBasket]);

  // A new scan empties the basket.
  useEffect(() => {
    if (shell.finishedScans > 0) patch({ items: [], commitReport: null });
  }, [shell.finishedScans, patch]);

  // A new cleanup report describes the tree after the moves.
  useEffect(() => {
    patch({ movedPaths: [] });
  }, [shell.cleanupReport, patch]);

  /** Runs one basket command; refreshes the list after it, and keeps the list when it fails. */
  const basketOp = useCallback(
    async (op: () => Promise<unknown>, after: { open?: boolean; forgetReport?: boolean } = {}) => {
      try {
        await op();
      } catch (e) {
        fail(e);
        return;
      }
      await refreshBasket();
      if (after.open) openReview();
      if (after.forgetReport) patch({ commitReport: null });
    },
    [fail, refreshBasket, openReview, patch],
  );

  /** Adds a node unless its add is already under way. */
  const addOnce = useCallback(
    (nodeId: number, open: boolean) => {
      if (adding.current.has(nodeId)) return;
      adding.current.add(nodeId);
      void basketOp(() => commands.basketAdd(nodeId), { open, forgetReport: true }).finally(() =>
        adding.current.delete(nodeId),
      );
    },
    [basketOp],
  );

  const stageGroup = useCallback(
    (nodeIds: readonly number[], ticked: boolean) => {
      const staged = new Set(latest.current.items.map((i) => i.node_id));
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
        openReview();
        patch({ commitReport: null });
      })().finally(() => {
        for (const id of todo) adding.current.delete(id);
      });
    },
    [latest, fail, refreshBasket, openReview, patch],
  );

  const commit = useCallback(() => {
    if (latest.current.commitBusy) return;
    patch({ commitBusy: true });
    const before = latest.current.items;
    const { coveredBy } = basketCoverage(before);
    void (async () => {
      try {
        // A covered item lies inside a ticked folder that moves as a whole; moving it on its own
        // first would only make the folder's move fail.
        for (const id of coveredBy.keys()) await commands.basketSetSelected(id, false);
        const report = await commands.basketCommit();
        const { cleanupReport, runtime } = shellRef.current;
        const victory = victorySummary(before, report, cleanupReport, wordsFor(runtime?.platform));
        const moved = report.items.filter((r) => r.status === 'trashed').map((r) => r.path);
        patch((s) => ({ commitReport: report, victory, movedPaths: [...s.movedPaths, ...moved] }));
        if (report.trashed > 0) markSizesChanged();
      } catch (e) {
        fail(e);
      }
      await refreshBasket();
      patch({ commitBusy: false });
    })();
  }, [latest, patch, markSizesChanged, fail, refreshBasket]);

  const closeReview = useCallback(() => {
    closePanel();
    const report = latest.current.commitReport;
    if (report && report.trashed > 0) patch({ commitReport: null, victory: null });
  }, [closePanel, latest, patch]);

  const isOpen = shell.panel === 'review';
  const review: ReviewState = useMemo(
    () => ({
      ...data,
      stageOne: (nodeId: number) => addOnce(nodeId, false),
      stageGroup,
      toggleItem: (itemId: number, selected: boolean) =>
        void basketOp(() => commands.basketSetSelected(itemId, selected)),
      removeItems: (itemIds: readonly number[]) =>
        void basketOp(async () => {
          for (const id of itemIds) await commands.basketRemove(id);
        }),
      clearBasket: () => void basketOp(() => commands.basketClear(), { forgetReport: true }),
      commit,
      openTrash: () => {
        commands.openTrash().catch(() => undefined);
      },
      closeReview,
      toggleReview: () => (isOpen ? closeReview() : openReview()),
      rescanFromVictory: () => {
        closePanel();
        patch({ commitReport: null, victory: null });
        rescan();
      },
    }),
    [data, addOnce, stageGroup, basketOp, commit, closeReview, isOpen, openReview, closePanel, patch, rescan],
  );
  const count = data.items.length;
  const basket: Basket = useMemo(() => ({ count, add: (nodeId: number) => addOnce(nodeId, true) }), [count, addOnce]);
  return { review, basket };
}

/** Holds the Review feature's state for the whole window, the panel closed or open. */
export function ReviewProvider({ children }: { children: ReactNode }) {
  const { review, basket } = useReviewState();
  return (
    <BasketContext.Provider value={basket}>
      <ReviewContext.Provider value={review}>{children}</ReviewContext.Provider>
    </BasketContext.Provider>
  );
}
