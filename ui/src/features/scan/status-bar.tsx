// The footer line after a scan: what the tree holds, how long the scan took, and a link to the
// paths it could not read.
import { noticeKey } from '../../lib/scan-state';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { skippedLink, statusBarValues } from './scan-values';
import { useScan } from './use-scan-state';

export function StatusBar() {
  const { state } = useShell();
  const { progress, openNotice } = useScan();
  const { text, errors } = statusBarValues(progress, state.summary, state.lastScan);
  const link = errors > 0 ? skippedLink(errors, state.lastScan) : null;
  const lastScan = state.lastScan;
  return (
    <footer className="status-bar" data-drag-region>
      <span className="status-text">{text}</span>
      {link && (
        <button
          type="button"
          className={`status-link${link.muted ? ' muted' : ''}`}
          title={link.muted ? wordsFor(state.runtime?.platform).reservedTitle : undefined}
          onClick={() => lastScan && openNotice(noticeKey(lastScan))}
        >
          {link.text}
        </button>
      )}
    </footer>
  );
}
