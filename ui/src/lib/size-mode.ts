// Which sizes the List, the inspector and the status bar's total show: what entries occupy on disk
// (what a cleanup frees), or their apparent size (their length, holes of sparse files included, as
// du --apparent-size, baobab and Filelight count). The shell keeps the choice for the session; a
// tree without apparent sizes (a scan rebuilt from the history catalogue, the sample tree) shows
// sizes on disk whatever was chosen, and the toggle says why.
//
//   const sizes = useSizeMode();
//   formatBytes(shownBytes(entry, sizes.mode));   // the entry's figure in the sizes on show
import { useShell, type SizeMode } from './shell-state';

export type { SizeMode };

/** What a row, a node or the tree holds, in both sizes (apparent null where unknown). */
export interface SizeFigures {
  subtree_bytes: number;
  apparent_bytes: number | null;
}

/** The figure `mode` shows: the apparent size when asked for and known, else the size on disk. */
export function shownBytes(figures: SizeFigures, mode: SizeMode): number {
  return mode === 'apparent' && figures.apparent_bytes !== null ? figures.apparent_bytes : figures.subtree_bytes;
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
  const { state, actions } = useShell();
  const available = (state.summary?.apparent_bytes ?? null) !== null;
  const chosen = state.sizeMode;
  return { mode: available ? chosen : 'disk', chosen, available, choose: actions.setSizeMode };
}
