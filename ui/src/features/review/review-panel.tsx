// The Review panel: the deletion basket and the cleanup candidates, ticked and moved to the Trash
// in one batch.
import { useShell } from '../../lib/shell-context';

export function ReviewPanel() {
  const { actions } = useShell();
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && actions.toggleReview()}>
      <div className="modal review-placeholder" role="dialog" aria-modal="true" aria-label="Review cleanup">
        <h2 className="modal-title">Review cleanup</h2>
        <p className="placeholder-body">
          The basket and the cleanup candidates go here, with the guard's verdict on each item and the commit to the
          Trash.
        </p>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={actions.toggleReview}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
