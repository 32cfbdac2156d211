// A record held in React state that callers update by merging fields, with a ref to its latest
// value for event handlers and async code that must not wait for a render.
//
//   const [state, patch, latest] = usePatchState({ busy: false, items: [] as Item[] });
//   patch({ busy: true });
//   patch((s) => ({ items: [...s.items, item] }));
//   if (latest.current.busy) return;
import { useCallback, useRef, useState, type RefObject } from 'react';

export type Patch<T> = Partial<T> | ((current: T) => Partial<T>);

export function usePatchState<T extends object>(initial: T): [T, (patch: Patch<T>) => void, RefObject<T>] {
  const [state, setState] = useState<T>(initial);
  const latest = useRef(state);
  latest.current = state;
  const patch = useCallback((p: Patch<T>) => {
    setState((s) => ({ ...s, ...(typeof p === 'function' ? p(s) : p) }));
  }, []);
  return [state, patch, latest];
}
