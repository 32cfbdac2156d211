// Apparent sizes (lengths, as du --apparent-size counts them, folders summed) of the nodes on show,
// asked for only while the page shows sizes that way; the backend keeps them beside the sizes on
// disk that every query answers.
//
//   const apparent = useApparentSizes(ids, state.sizeMode === 'apparent', state.treeKey);
//   shownSize(entry.subtree_bytes, apparent.get(entry.id))   // the apparent size when known
import { useEffect, useMemo, useState } from 'react';
import { commands } from './commands';
import { createLatest } from './latest-request';

/** The size a row shows: its apparent size when one is known, else its size on disk. */
export function shownSize(onDisk: number, apparent: number | null | undefined): number {
  return apparent ?? onDisk;
}

/** Apparent sizes by node id; empty while `enabled` is false or before the answer. */
export function useApparentSizes(
  ids: readonly number[],
  enabled: boolean,
  treeKey: string | null,
): ReadonlyMap<number, number | null> {
  const [sizes, setSizes] = useState<ReadonlyMap<number, number | null>>(new Map());
  const [load] = useState(createLatest);
  const key = ids.join(',');
  const wanted = useMemo(() => (key === '' ? [] : key.split(',').map(Number)), [key]);
  useEffect(() => {
    if (!enabled || wanted.length === 0) {
      setSizes(new Map());
      return;
    }
    load
      .run(() => commands.getApparentSizes(wanted))
      .then(
        (answer) => setSizes(new Map(wanted.map((id, i) => [id, answer[i] ?? null]))),
        () => setSizes(new Map()),
      );
    return () => load.drop();
  }, [enabled, wanted, treeKey, load]);
  return sizes;
}
