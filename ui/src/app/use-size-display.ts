// How sizes are shown: in decimal (GB) or binary (GiB) units, kept for the tab's session, and as
// what files occupy on disk or as their apparent length.
import { useCallback, useMemo, useState } from 'react';
import { setByteUnits, type ByteUnits } from '../lib/format';
import type { ShellActions, ShellState, SizeMode } from '../lib/shell-state';

const UNITS_STORAGE_KEY = 'ferrolune.byteUnits';

export type SizeDisplayState = Pick<ShellState, 'byteUnits' | 'sizeMode'>;
export type SizeDisplayActions = Pick<ShellActions, 'setByteUnits' | 'setSizeMode'>;

/** The units this tab chose earlier (sessionStorage: kept for the session only), put in force. */
function storedByteUnits(): ByteUnits {
  let stored: string | null = null;
  try {
    stored = window.sessionStorage.getItem(UNITS_STORAGE_KEY);
  } catch {
    // Storage may be disabled: decimal units, as drives are sold.
  }
  const units: ByteUnits = stored === 'binary' ? 'binary' : 'decimal';
  setByteUnits(units);
  return units;
}

export function useSizeDisplay(): { state: SizeDisplayState; actions: SizeDisplayActions } {
  const [byteUnits, setUnits] = useState(storedByteUnits);
  const [sizeMode, setSizeMode] = useState<SizeMode>('disk');

  const chooseUnits = useCallback((units: ByteUnits) => {
    setByteUnits(units);
    try {
      window.sessionStorage.setItem(UNITS_STORAGE_KEY, units);
    } catch {
      // Kept for this page only.
    }
    setUnits(units);
  }, []);

  const state = useMemo(() => ({ byteUnits, sizeMode }), [byteUnits, sizeMode]);
  const actions = useMemo(() => ({ setByteUnits: chooseUnits, setSizeMode }), [chooseUnits]);
  return useMemo(() => ({ state, actions }), [state, actions]);
}
