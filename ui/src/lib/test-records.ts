// Record builders shared by the unit tests.
import type { ProgressBatch, ScanCompletion, ScanRoot, TreeSummary } from '../types/records';

export function completion(over: Partial<ScanCompletion> = {}): ScanCompletion {
  return {
    root_path: '/data',
    files: 10,
    dirs: 2,
    bytes: 4096,
    errors: 0,
    symlinks_skipped: 0,
    mounts_skipped: 0,
    elapsed_ms: 1200,
    canceled: false,
    limit_reached: false,
    node_limit: 5_000_000,
    error_samples: [],
    skipped_symlinks: 0,
    ...over,
  };
}

export function progress(over: Partial<ProgressBatch> = {}): ProgressBatch {
  return {
    files: 0,
    dirs: 0,
    bytes: 0,
    errors: 0,
    symlinks_skipped: 0,
    mounts_skipped: 0,
    current_path: '',
    scan_rate_bytes_per_sec: 0,
    largest_so_far: [],
    elapsed_ms: 0,
    ...over,
  };
}

export function scanRoot(over: Partial<ScanRoot> = {}): ScanRoot {
  return {
    id: 'root',
    label: 'Root',
    path: '/',
    kind: 'root',
    filesystem: 'ext4',
    total_bytes: 1_000_000_000,
    available_bytes: 400_000_000,
    used_bytes: 600_000_000,
    is_system: true,
    is_removable: false,
    is_network: false,
    ...over,
  };
}

export function treeSummary(over: Partial<TreeSummary> = {}): TreeSummary {
  return {
    root_id: 0,
    node_count: 12,
    root_bytes: 4096,
    root_child_count: 2,
    file_total: 10,
    mock_file_total: 10,
    scan_in_progress: false,
    tree_source: 'scan',
    root_path: '/data',
    root_name: 'data',
    root_kind: 'folder',
    scan_root: null,
    left_out: [],
    apparent_bytes: null,
    ...over,
  };
}
