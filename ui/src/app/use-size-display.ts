// How sizes are shown: in decimal (GB) or binary (GiB) units, and as what files occupy on disk or
// as their apparent length; both kept for the tab's session.
import { useCallback, useMemo, useState } from 'react';
import { setByteUnits, type ByteUnits } from '../lib/format';
import type { ShellActions, ShellState, SizeMode } from '../lib/shell-state';

const UNITS_STORAGE_KEY = 'ferrolune.byteUnits';
const SIZE_MODE_STORAGE_KEY = 'ferrolune.sizeMode';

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

/** The sizes this tab chose earlier; sizes on disk at first. */
function storedSizeMode(): SizeMode {
  try {
    return window.sessionStorage.getItem(SIZE_MODE_STORAGE_KEY) === 'apparent' ? 'apparent' : 'disk';
  } catch {
    return 'disk';
  }
}

export function useSizeDisplay(): { state: SizeDisplayState; actions: SizeDisplayActions } {
  const [byteUnits, setUnits] = useState(storedByteUnits);
  const [sizeMode, setMode] = useState(storedSizeMode);

  const chooseUnits = useCallback((units: ByteUnits) => {
    setByteUnits(units);
    try {
      window.sessionStorage.setItem(UNITS_STORAGE_KEY, units);
    } catch {
      // Kept for this page only.
    }
    setUnits(units);
  }, []);

  const setSizeMode = useCallback((mode: SizeMode) => {
    try {
      window.sessionStorage.setItem(SIZE_MODE_STORAGE_KEY, mode);
    } catch {
      // Kept for this page only.
    }
    setMode(mode);
  }, []);

  const state = useMemo(() => ({ byteUnits, sizeMode }), [byteUnits, sizeMode]);
  const actions = useMemo(() => ({ setByteUnits: chooseUnits, setSizeMode }), [chooseUnits, setSizeMode]);
  return useMemo(() => ({ state, actions }), [state, actions]);
}
