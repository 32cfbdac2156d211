// Which sizes the List, the inspector and the status bar's total show: what entries occupy on disk
// (what a cleanup frees), or their apparent size (their length, holes of sparse files included, as
// du --apparent-size, baobab and Filelight count). The choice is kept for the session, as the
// units are; a tree without apparent sizes (the sample tree, a scan rebuilt from the history
// catalogue) shows sizes on disk whatever was chosen, and the toggle says why.
//
//   const sizes = useSizeMode();
//   formatBytes(shownBytes(entry, sizes.mode));   // the entry's figure in the sizes on show
import { useSyncExternalStore } from 'react';
import { useShell } from './shell-state';

export type SizeMode = 'disk' | 'apparent';

const STORAGE_KEY = 'ferrolune.sizeMode';

/** What a row, a node or the tree holds, in both sizes (apparent null where unknown). */
export interface SizeFigures {
  subtree_bytes: number;
  apparent_bytes: number | null;
}

/** The figure `mode` shows: the apparent size when asked for and known, else the size on disk. */
export function shownBytes(figures: SizeFigures, mode: SizeMode): number {
  return mode === 'apparent' && figures.apparent_bytes !== null ? figures.apparent_bytes : figures.subtree_bytes;
}

function readStored(): SizeMode {
  try {
    return window.sessionStorage.getItem(STORAGE_KEY) === 'apparent' ? 'apparent' : 'disk';
  } catch {
    return 'disk'; // storage may be disabled
  }
}

let chosen: SizeMode = readStored();
const listeners = new Set<() => void>();

function choose(mode: SizeMode): void {
  chosen = mode;
  try {
    window.sessionStorage.setItem(STORAGE_KEY, mode);
  } catch {
    // kept for this page only
  }
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export interface SizeModeState {
  /** The sizes on show: the chosen ones, or sizes on disk while the tree has no apparent sizes. */
  mode: SizeMode;
  /** What the user chose, kept for the session. */
  chosen: SizeMode;
  /** Whether the tree on show has apparent sizes. */
  available: boolean;
  choose(mode: SizeMode): void;
}

export function useSizeMode(): SizeModeState {
  const current = useSyncExternalStore(subscribe, () => chosen);
  const available = (useShell().state.summary?.apparent_bytes ?? null) !== null;
  return { mode: available ? current : 'disk', chosen: current, available, choose };
}
