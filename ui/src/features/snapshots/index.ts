// What the app shell may use of the Snapshots panel; the rest of this folder is the feature's own.
export { SnapshotsPanel } from './snapshots-panel';
export { SnapshotsProvider, useSnapshots } from './use-snapshots-state';
