// Composition of the window: the shared shell state, the features' providers, then the bars, the
// central pane with the screen that fits the scan state, the panels and the status bar.
import type { ReactNode } from 'react';
import { bridge } from '../bridge';
import { FolderPrompt } from '../components/folder-prompt';
import { StatusPill } from '../components/status-pill';
import { GrowthView } from '../features/growth';
import { HomeProvider, HomeView } from '../features/home';
import { ListView } from '../features/list';
import { MapProvider, MapView, useMap } from '../features/map';
import { ReviewPanel, ReviewProvider } from '../features/review';
import { ScanNotice, ScanProvider, ScanScreen, StartScreen, StatusBar } from '../features/scan';
import { SnapshotsPanel, SnapshotsProvider } from '../features/snapshots';
import { isUsableScan } from '../lib/scan-state';
import { ShellContext, useBasket, useShell } from '../lib/shell-state';
import { AccessPage } from './access-page';
import { ShortcutsDialog } from './shortcuts-dialog';
import { Toolbar } from './toolbar';
import { useShellState } from './use-shell-state';
import { useBasketKey, useWindowInput } from './use-window-input';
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

function Window({ shortcutsOpen, closeShortcuts }: { shortcutsOpen: boolean; closeShortcuts(): void }) {
  const { state, actions } = useShell();
  const { measurePane } = useMap();
  const basket = useBasket();
  const { lastScan, scanning } = state;
  const usable = isUsableScan(lastScan);
  const showStart = !lastScan && !scanning;
  const showScan = scanning || state.scanState.kind === 'failed';
  const browsing = usable && !showScan && state.viewMode !== 'home';
  useBasketKey(browsing ? (state.selected?.id ?? null) : null, basket);

  return (
    <div className="app">
      {usable && <Toolbar />}
      {usable && <ViewBar />}
      {!usable && <ErrorStrip />}
      <ScanNotice />
      <div className="workspace">
        <main className="pane" ref={measurePane}>
          {showStart && <StartScreen />}
          {showScan && <ScanScreen />}
          {usable && !showScan && state.viewMode === 'home' && <HomeView />}
          {usable && !showScan && state.viewMode === 'map' && <MapView />}
          {usable && !showScan && state.viewMode === 'list' && <ListView />}
          {usable && !showScan && state.viewMode === 'growth' && <GrowthView />}
        </main>
        {usable && state.panel === 'snapshots' && <SnapshotsPanel />}
      </div>
      {lastScan && !scanning && <StatusBar />}
      {usable && state.panel === 'review' && <ReviewPanel />}
      {shortcutsOpen && <ShortcutsDialog onClose={closeShortcuts} />}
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

/** Each feature's state lives for the whole window, so a view shown again finds it ready. */
function FeatureProviders({ children }: { children: ReactNode }) {
  return (
    <ScanProvider>
      <HomeProvider>
        <MapProvider>
          <ReviewProvider>
            <SnapshotsProvider>{children}</SnapshotsProvider>
          </ReviewProvider>
        </MapProvider>
      </HomeProvider>
    </ScanProvider>
  );
}

export function App() {
  const shell = useShellState();
  const { shortcutsOpen, closeShortcuts } = useWindowInput(shell);
  // Read on every render: the shell's first refused command re-renders with the refusal known.
  if (bridge.access() === 'refused') return <AccessPage />;
  return (
    <ShellContext.Provider value={shell}>
      <FeatureProviders>
        <Window shortcutsOpen={shortcutsOpen} closeShortcuts={closeShortcuts} />
      </FeatureProviders>
    </ShellContext.Provider>
  );
}
