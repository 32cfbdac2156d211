// The Home feature's state: the root's biggest folders and files, fetched once per tree so that
// they are ready whenever Home is shown again.
import { useEffect, useState, type ReactNode } from 'react';
import { commands } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import { nonEmptyBySize } from '../../lib/navigation';
import { useShell } from '../../lib/shell-state';
import type { ChildEntry, LargestItem } from '../../types/records';
import { requiredContext } from '../../lib/required-context';

const ROOT_FOLDERS_LIMIT = 200;
const ROOT_LARGEST_LIMIT = 60;
const ROOT_FILES = 30;

export interface HomeState {
  /** The root's children with bytes, largest first; null until the tree's first answer. */
  rootFolders: ChildEntry[] | null;
  /** The largest files anywhere in the tree, largest first; null until the tree's first answer. */
  rootFiles: LargestItem[] | null;
}

const [HomeContext, useHome] = requiredContext<HomeState>('Home');
export { useHome };

function useHomeState(): HomeState {
  const { state, actions } = useShell();
  const { treeKey } = state;
  const { fail } = actions;
  const [home, setHome] = useState<HomeState>({ rootFolders: null, rootFiles: null });
  const [rootLoad] = useState(createLatest);
  useEffect(() => {
    if (treeKey === null) return;
    rootLoad
      .run(() =>
        Promise.all([commands.getChildren(0, 0, ROOT_FOLDERS_LIMIT), commands.getLargestItems(0, ROOT_LARGEST_LIMIT)]),
      )
      .then(
        ([children, largest]) =>
          setHome({
            rootFolders: nonEmptyBySize(children.children),
            rootFiles: largest.items.filter((i) => i.kind === 'file').slice(0, ROOT_FILES),
          }),
        fail,
      );
    return () => rootLoad.drop();
  }, [treeKey, rootLoad, fail]);
  return home;
}

export function HomeProvider({ children }: { children: ReactNode }) {
  const home = useHomeState();
  return <HomeContext.Provider value={home}>{children}</HomeContext.Provider>;
}
