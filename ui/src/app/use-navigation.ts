// Where the user is in the tree on show: the scope (the path from the root), its children, the
// selection, the view and the side panel, and the operations that move between them.
//
// Navigation requests share one line: a newer one (or a jump) makes older answers stale.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { commands } from '../lib/commands';
import { createLatest } from '../lib/latest-request';
import { drillTarget, withPage } from '../lib/navigation';
import type { ShellActions, ShellState, ViewMode } from '../lib/shell-state';
import { usePatchState } from '../lib/use-patch-state';
import type { DetailsResponse, TreeSummary } from '../types/records';

type NavigationData = Pick<ShellState, 'stack' | 'scopeChildren' | 'selected' | 'viewMode' | 'panel'>;
export type NavigationState = NavigationData & Pick<ShellState, 'scopeId'>;
export type NavigationActions = Pick<
  ShellActions,
  | 'select'
  | 'drill'
  | 'openFile'
  | 'openInMap'
  | 'jump'
  | 'up'
  | 'reveal'
  | 'setView'
  | 'openReview'
  | 'toggleSnapshots'
  | 'closePanel'
>;

const INITIAL: NavigationData = { stack: [], scopeChildren: null, selected: null, viewMode: 'home', panel: null };

const CHILDREN_LIMIT = 200;

export interface Navigation {
  state: NavigationState;
  actions: NavigationActions;
  /** A tree is on show: its root becomes the only scope and the selection. */
  showRoot(root: DetailsResponse): void;
  /** Escape: selects the scope again when something inside it is selected; true when it did. */
  selectScope(): boolean;
}

export function useNavigation(summary: TreeSummary | null, fail: (e: unknown) => void): Navigation {
  const [data, patch, dataRef] = usePatchState<NavigationData>(INITIAL);
  const [nav] = useState(createLatest);

  const showRoot = useCallback(
    (root: DetailsResponse) => {
      nav.drop();
      patch({ stack: [root], selected: root });
    },
    [nav, patch],
  );

  // Children of the current scope, for the List and the map's inspector.
  const scopeId = data.stack.length > 0 ? (data.stack[data.stack.length - 1]?.id ?? 0) : 0;
  const stackLength = data.stack.length;
  const [scopeLoad] = useState(createLatest);
  useEffect(() => {
    if (!summary) return;
    patch({ scopeChildren: null });
    scopeLoad
      .run(() => commands.getChildren(scopeId, 0, CHILDREN_LIMIT))
      .then((page) => patch({ scopeChildren: withPage(null, page) }), fail);
    return () => scopeLoad.drop();
  }, [summary, scopeId, stackLength, scopeLoad, patch, fail]);

  const select = useCallback(
    (id: number) => {
      nav.run(() => commands.getNodeDetails(id)).then((selected) => patch({ selected }), fail);
    },
    [nav, patch, fail],
  );

  const drill = useCallback(
    (id: number, exact = false) => {
      nav
        .run(() =>
          drillTarget({ details: commands.getNodeDetails, children: commands.getChildren }, id, exact ? 0 : undefined),
        )
        .then(({ node, push }) => patch((s) => ({ selected: node, stack: push ? [...s.stack, node] : s.stack })), fail);
    },
    [nav, patch, fail],
  );

  const openFile = useCallback(
    (id: number, view: ViewMode = 'list') => {
      nav
        .run(async () => {
          const node = await commands.getNodeDetails(id);
          const parent = await commands.getNodeDetails(node.parent_id);
          const root: DetailsResponse = dataRef.current.stack[0] ?? (await commands.getNodeDetails(0));
          return { node, parent, root };
        })
        .then(
          ({ node, parent, root }) =>
            patch({ selected: node, stack: parent.id === root.id ? [root] : [root, parent], viewMode: view }),
          fail,
        );
    },
    [nav, fail, dataRef, patch],
  );

  const jump = useCallback(
    (index: number) => {
      const { stack } = dataRef.current;
      if (!Number.isInteger(index) || index < 0 || index >= stack.length) return;
      nav.drop();
      patch((s) => ({ stack: s.stack.slice(0, index + 1) }));
    },
    [dataRef, nav, patch],
  );

  const up = useCallback(() => {
    if (dataRef.current.stack.length <= 1) return;
    nav.drop();
    patch((s) => (s.stack.length > 1 ? { stack: s.stack.slice(0, -1) } : {}));
  }, [dataRef, nav, patch]);

  const selectScope = useCallback(() => {
    const s = dataRef.current;
    const scope = s.stack[s.stack.length - 1];
    if (!s.selected || !scope || s.selected.id === scope.id) return false;
    nav.drop();
    patch({ selected: scope });
    return true;
  }, [dataRef, nav, patch]);

  const reveal = useCallback(
    (id: number) => {
      commands
        .getNodeDetails(id)
        .then((d) => commands.revealPath(d.path))
        .catch(fail);
    },
    [fail],
  );

  const setView = useCallback(
    (mode: ViewMode) => {
      if (dataRef.current.viewMode === 'home' && mode !== 'home') jump(0);
      patch({ viewMode: mode });
    },
    [dataRef, jump, patch],
  );

  // Not setView: from Home that would jump to the root again after the drill started.
  const openInMap = useCallback(
    (id: number) => {
      jump(0);
      drill(id);
      patch({ viewMode: 'map' });
    },
    [jump, drill, patch],
  );

  const actions: NavigationActions = useMemo(
    () => ({
      select,
      drill,
      openFile,
      openInMap,
      jump,
      up,
      reveal,
      setView,
      openReview: () => patch({ panel: 'review' }),
      toggleSnapshots: () => patch((s) => ({ panel: s.panel === 'snapshots' ? null : 'snapshots' })),
      closePanel: () => patch({ panel: null }),
    }),
    [select, drill, openFile, openInMap, jump, up, reveal, setView, patch],
  );

  const state = useMemo(() => ({ ...data, scopeId }), [data, scopeId]);
  return useMemo(() => ({ state, actions, showRoot, selectScope }), [state, actions, showRoot, selectScope]);
}
