// The Home overview: how much can be cleaned safely, the six cleanup checks and the biggest
// folders and files of the scan.
import { PlaceholderPanel } from '../../components/placeholder-panel';
import { formatBytes } from '../../lib/format';
import { useShell } from '../../lib/shell-context';

export function HomeView() {
  const { state } = useShell();
  const total = state.summary?.root_bytes ?? state.lastScan?.bytes ?? 0;
  return (
    <PlaceholderPanel title="Home">
      The overview of this scan ({formatBytes(total)}) goes here: the headline of what is safe to clean, the drive
      strip, the six cleanup checks, and the biggest folders and files.
    </PlaceholderPanel>
  );
}
