// The Snapshots panel: before and after slots, and the comparison report form.
import { useShell } from '../../lib/shell-context';

export function SnapshotsPanel() {
  const { actions } = useShell();
  return (
    <aside className="side-panel" aria-label="Snapshots">
      <header className="side-panel-head">
        <div>
          <div className="kicker">Snapshots &amp; report</div>
          <p className="placeholder-body">The before and after slots and the comparison report form go here.</p>
        </div>
        <button type="button" className="icon-button" aria-label="close" onClick={actions.toggleSnapshots}>
          ×
        </button>
      </header>
    </aside>
  );
}
