// Which listed drive the tree on show covers. The backend names the tree's root and says whether it
// is a drive or a folder; the scan target the user picked next does not change what is on show.
//
//   treeDrive(state.summary, state.scanRoots, state.scanRootText)   // the "/" entry, or null for ~/Music
import type { ScanRoot, TreeSummary } from '../types/records';

/** The drive entry of the tree's root; null for a folder scan or a mount the drive list leaves out.
 * A tree no scan made (the start-up sample) goes by the scan target instead. */
export function treeDrive(
  summary: TreeSummary | null,
  roots: readonly ScanRoot[],
  scanRootText: string,
): ScanRoot | null {
  if (summary && summary.root_path !== null) {
    if (summary.root_kind !== 'drive') return null;
    return roots.find((r) => r.path === summary.root_path) ?? null;
  }
  return roots.find((r) => r.path === scanRootText) ?? null;
}
