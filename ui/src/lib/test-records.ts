// Record builders shared by the unit tests.
import type { ProgressBatch, ScanCompletion, ScanRoot } from '../types/records';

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
