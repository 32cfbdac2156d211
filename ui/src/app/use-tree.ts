// The tree on show: its summary, the usable scans finished since start-up, and the tree's cleanup
// report, which the safety colours and the Review panel read. Where the user is in the tree lives
// in the navigation hook; the shell hands a loaded tree to both.
import { useCallback, useEffect, useMemo, useState, type RefObject } from 'react';
import { commands } from '../lib/commands';
import { createLatest } from '../lib/latest-request';
import { buildSafetyIndex } from '../lib/safety';
import type { ShellState } from '../lib/shell-state';
import { usePatchState } from '../lib/use-patch-state';
import type { DetailsResponse, TreeSummary } from '../types/records';

export type TreeData = Pick<ShellState, 'summary' | 'finishedScans' | 'cleanupReport'>;
export type TreeState = TreeData & Pick<ShellState, 'treeKey' | 'safetyIndex'>;

const INITIAL: TreeData = { summary: null, finishedScans: 0, cleanupReport: null };

/** A tree as it is first shown: its summary and the root's details. */
export interface LoadedTree {
  summary: TreeSummary;
  root: DetailsResponse;
}

export async function fetchTree(): Promise<LoadedTree> {
  const summary = await commands.getTreeSummary();
  const root = await commands.getNodeDetails(summary.root_id);
  return { summary, root };
}

function treeKeyOf(summary: TreeSummary | null): string | null {
  return summary ? `${summary.node_count}:${summary.root_bytes}:${summary.tree_source}` : null;
}

export interface Tree {
  state: TreeState;
  /** The latest state, for actions that must not wait for a render. */
  latest: RefObject<TreeData>;
  /** Fetches the tree again; an answer overtaken by a later load never arrives. */
  load(): Promise<LoadedTree>;
  show(summary: TreeSummary): void;
  countFinishedScan(): void;
}

export function useTree(fail: (e: unknown) => void): Tree {
  const [data, patch, latest] = usePatchState<TreeData>(INITIAL);
  const [treeLoad] = useState(createLatest);

  // The cleanup report of the tree on show.
  const treeKey = treeKeyOf(data.summary);
  const [reportLoad] = useState(createLatest);
  useEffect(() => {
    if (treeKey === null) return;
    reportLoad.run(() => commands.getCleanupReport()).then((cleanupReport) => patch({ cleanupReport }), fail);
    return () => reportLoad.drop();
  }, [treeKey, reportLoad, patch, fail]);

  const load = useCallback(() => treeLoad.run(fetchTree), [treeLoad]);
  const show = useCallback((summary: TreeSummary) => patch({ summary }), [patch]);
  const countFinishedScan = useCallback(() => patch((s) => ({ finishedScans: s.finishedScans + 1 })), [patch]);

  const safetyIndex = useMemo(() => buildSafetyIndex(data.cleanupReport), [data.cleanupReport]);
  const state = useMemo(() => ({ ...data, treeKey, safetyIndex }), [data, treeKey, safetyIndex]);
  return useMemo(
    () => ({ state, latest, load, show, countFinishedScan }),
    [state, latest, load, show, countFinishedScan],
  );
}
