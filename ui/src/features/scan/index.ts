// What the app shell may use of the scan screens and status bar; the rest of this folder is the feature's own.
export { ScanNotice } from './scan-notice';
export { capacityText, displayName } from './scan-values';
export { ScanScreen } from './scan-screen';
export { StartScreen } from './start-screen';
export { StatusBar } from './status-bar';
export { ScanProvider } from './use-scan-state';
