// The second bar: the view switch, the breadcrumb of the current scope and the status pill.
import { StatusPill } from '../components/status-pill';
import { crumbLabels } from '../lib/navigation';
import { useShell, type ViewMode } from '../lib/shell-state';

const VIEWS: { mode: ViewMode; label: string }[] = [
  { mode: 'home', label: 'Home' },
  { mode: 'map', label: 'Map' },
  { mode: 'list', label: 'List' },
  { mode: 'growth', label: 'Growth' },
];

function Breadcrumb() {
  const { state, actions } = useShell();
  const labels = crumbLabels(state.stack);
  const last = state.stack.length - 1;
  return (
    <nav className="breadcrumb" aria-label="Breadcrumb">
      {state.stack.map((entry, i) => (
        <span key={`${entry.id}-${i}`} className="crumb-wrap">
          {i > 0 && (
            <span className="crumb-sep" aria-hidden="true">
              ›
            </span>
          )}
          <button
            type="button"
            className={`crumb${i === last ? ' is-current' : ''}`}
            disabled={i === last}
            title={entry.path}
            aria-current={i === last ? 'location' : undefined}
            onClick={() => actions.jump(i)}
          >
            {labels[i]}
          </button>
        </span>
      ))}
    </nav>
  );
}

export function ViewBar() {
  const { state, actions } = useShell();
  return (
    <div className="view-bar" data-drag-region>
      <div className="view-pills" role="tablist" aria-label="View">
        {VIEWS.map((v) => (
          <button
            key={v.mode}
            type="button"
            role="tab"
            aria-selected={state.viewMode === v.mode}
            className={`view-pill${state.viewMode === v.mode ? ' is-active' : ''}`}
            onClick={() => actions.setView(v.mode)}
          >
            {v.label}
          </button>
        ))}
      </div>
      {state.viewMode !== 'home' && state.viewMode !== 'growth' && (
        <>
          <span className="view-sep" aria-hidden="true" />
          <Breadcrumb />
        </>
      )}
      <div className="view-bar-end">
        <StatusPill state={state.scanState} lastScan={state.lastScan} onDismiss={() => actions.setError(null)} />
      </div>
    </div>
  );
}
