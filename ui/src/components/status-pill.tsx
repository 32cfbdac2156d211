// The scan state as a dot and a word, with the error message as its title and a dismiss button.
import type { ScanState } from '../lib/scan-state';
import type { ScanCompletion } from '../types/records';

const LOOK: Record<ScanState['kind'], { tone: string; word: string }> = {
  idle: { tone: 'faint', word: 'idle' },
  scanning: { tone: 'accent', word: 'Scanning' },
  done: { tone: 'ok', word: 'Done' },
  limited: { tone: 'ok', word: 'Done' },
  canceled: { tone: 'warn', word: 'Canceled' },
  failed: { tone: 'error', word: 'Error' },
  error: { tone: 'error', word: 'Error' },
};

function pillTitle(state: ScanState, lastScan: ScanCompletion | null): string | undefined {
  switch (state.kind) {
    case 'done':
      return 'last scan complete';
    case 'limited':
      return 'scan completed with partial results';
    case 'canceled':
      return 'scan canceled';
    case 'failed':
      return lastScan?.error_samples[0]?.message ?? 'scan stopped unexpectedly';
    case 'error':
      return state.message;
    default:
      return undefined;
  }
}

export function StatusPill({
  state,
  lastScan,
  onDismiss,
}: {
  state: ScanState;
  lastScan: ScanCompletion | null;
  onDismiss: () => void;
}) {
  const look = LOOK[state.kind];
  const isError = state.kind === 'error' || state.kind === 'failed';
  return (
    <span
      className={`status-pill tone-${look.tone}${isError ? ' is-error' : ''}`}
      title={pillTitle(state, lastScan)}
      role="status"
      data-state={state.kind}
    >
      <span className={`status-dot${state.kind === 'scanning' ? ' ringed' : ''}`} />
      <span className="status-word">{look.word}</span>
      {state.kind === 'error' && (
        <button type="button" className="status-dismiss" aria-label="dismiss error" onClick={onDismiss}>
          ×
        </button>
      )}
    </span>
  );
}
