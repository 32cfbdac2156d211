// The Scan feature's state: the live progress of the running scan, which completion's notice is
// open, and the answer to the last request for the system's privacy settings. The scan's start,
// end and target are shared and live in the shell.
//
// Progress and the open notice belong to the last scan: when a new scan clears the shell's last
// completion, they are cleared with it.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { commands, errorText, scanEvents } from '../../lib/commands';
import { useShell } from '../../lib/shell-state';
import type { ProgressBatch } from '../../types/records';
import { requiredContext } from '../../lib/required-context';

export interface ScanFeatureState {
  progress: ProgressBatch | null;
  /** The completion (by noticeKey) whose notice is open, or null. */
  noticeKey: string | null;
  permissionMessage: string | null;
  openNotice(key: string | null): void;
  openPrivacySettings(): void;
}

const [ScanContext, useScan] = requiredContext<ScanFeatureState>('Scan');
export { useScan };

function useScanState(): ScanFeatureState {
  const { state, actions } = useShell();
  const { refreshRuntime } = actions;
  const [progress, setProgress] = useState<ProgressBatch | null>(null);
  const [noticeKey, setNoticeKey] = useState<string | null>(null);
  const [permissionMessage, setPermissionMessage] = useState<string | null>(null);

  useEffect(() => scanEvents.onProgress(setProgress), []);

  const cleared = state.lastScan === null;
  useEffect(() => {
    if (!cleared) return;
    setProgress(null);
    setNoticeKey(null);
  }, [cleared]);

  const openPrivacySettings = useCallback(() => {
    setPermissionMessage(null);
    commands
      .openFullDiskAccessSettings()
      .then(
        (opened) =>
          setPermissionMessage(
            opened
              ? 'System Settings opened. Enable Ferrolune, then return here.'
              : 'This system has no such setting: Ferrolune reads what your user may read.',
          ),
        (e: unknown) => setPermissionMessage(`error: ${errorText(e)}`),
      )
      .finally(refreshRuntime);
  }, [refreshRuntime]);

  return useMemo(
    () => ({ progress, noticeKey, permissionMessage, openNotice: setNoticeKey, openPrivacySettings }),
    [progress, noticeKey, permissionMessage, openPrivacySettings],
  );
}

export function ScanProvider({ children }: { children: ReactNode }) {
  const scan = useScanState();
  return <ScanContext.Provider value={scan}>{children}</ScanContext.Provider>;
}
