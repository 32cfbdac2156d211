// Composition of the window: bars, the central pane with the screen that fits the scan state,
// panels and the status bar.
import { FolderPrompt } from '../components/folder-prompt';
import { StatusPill } from '../components/status-pill';
import { HomeView } from '../features/home/home-view';
import { ListView } from '../features/list/list-view';
import { MapView } from '../features/map/map-view';
import { ReviewPanel } from '../features/review/review-panel';
import { ScanNotice, ScanScreen, StartScreen, StatusBar } from '../features/scan';
import { SnapshotsPanel } from '../features/snapshots/snapshots-panel';
import { isUsableScan, noticeKey } from '../lib/scan-state';
import { ShellContext, useShell } from '../lib/shell-context';
import { Toolbar } from './toolbar';
import { useShellState } from './use-shell-state';
import { ViewBar } from './view-bar';

function ErrorStrip() {
  const { state, actions } = useShell();
  if (state.errorMessage === null) return null;
  return (
    <div className="error-strip" role="alert">
      <StatusPill state={state.scanState} lastScan={state.lastScan} onDismiss={() => actions.setError(null)} />
      <span className="error-text">{state.errorMessage}</span>
    </div>
  );
}

function Window() {
  const { state, actions } = useShell();
  const { lastScan, scanning } = state;
  const usable = isUsableScan(lastScan);
  const showStart = !lastScan && !scanning;
  const showScan = scanning || state.scanState.kind === 'failed';
  const showNotice =
    usable &&
    lastScan !== null &&
    state.noticeKey === noticeKey(lastScan) &&
    (lastScan.limit_reached || lastScan.errors > 0);

  return (
    <div className="app">
      {usable && <Toolbar />}
      {usable && <ViewBar />}
      {!usable && <ErrorStrip />}
      {showNotice && lastScan && <ScanNotice completion={lastScan} />}
      <div className="workspace">
        <main className="pane" ref={actions.measurePane}>
          {showStart && <StartScreen />}
          {showScan && <ScanScreen />}
          {usable && !showScan && state.viewMode === 'home' && <HomeView />}
          {usable && !showScan && state.viewMode === 'map' && <MapView />}
          {usable && !showScan && state.viewMode === 'list' && <ListView />}
        </main>
        {usable && state.snapshotsOpen && <SnapshotsPanel />}
      </div>
      {lastScan && !scanning && <StatusBar />}
      {usable && state.reviewOpen && <ReviewPanel />}
      {state.folderPrompt && (
        <FolderPrompt
          title={state.folderPrompt.title}
          defaultPath={state.folderPrompt.defaultPath}
          onAnswer={actions.answerFolderPrompt}
        />
      )}
    </div>
  );
}

export function App() {
  const shell = useShellState();
  return (
    <ShellContext.Provider value={shell}>
      <Window />
    </ShellContext.Provider>
  );
}
