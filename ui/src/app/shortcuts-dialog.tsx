// The list of every keyboard shortcut, opened with "?"; Escape or "Close" closes it.
import { useDialogFocus } from '../components/use-dialog-focus';
import { useShell } from '../lib/shell-state';
import { wordsFor } from '../lib/words';

const SHORTCUTS: Array<[keys: string, what: string]> = [
  ['↑ ↓', 'Move the selection (List, search results); move between tiles (Map)'],
  ['← →', 'Fold or unfold a folder (List); move between tiles (Map)'],
  ['Enter', 'Open the folder'],
  ['Backspace, U or Alt+↑', 'Go up one folder'],
  ['Escape', 'Select the folder on show again; close a menu or dialog'],
  ['b', 'Put the selection in the basket'],
  ['?', 'Show or hide this list'],
];

export function ShortcutsDialog({ onClose }: { onClose(): void }) {
  const dialog = useDialogFocus<HTMLDivElement>(onClose);
  const { state } = useShell();
  const shortcuts: Array<[keys: string, what: string]> = [
    [`${wordsFor(state.runtime?.platform).findKey} or /`, 'Search names'],
    ...SHORTCUTS,
  ];
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={dialog}
        className="modal shortcuts"
        role="dialog"
        aria-modal="true"
        aria-label="Keyboard shortcuts"
        tabIndex={-1}
      >
        <h2 className="modal-title">Keyboard shortcuts</h2>
        <dl className="shortcut-list">
          {shortcuts.map(([keys, what]) => (
            <div key={keys}>
              <dt>
                <kbd>{keys}</kbd>
              </dt>
              <dd>{what}</dd>
            </div>
          ))}
        </dl>
        <div className="modal-actions">
          <button type="button" className="btn primary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
