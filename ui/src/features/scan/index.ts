export { ScanNotice } from './scan-notice';
export { ScanScreen } from './scan-screen';
export { StartScreen } from './start-screen';
export { StatusBar } from './status-bar';
export { ScanProvider } from './use-scan-state';
