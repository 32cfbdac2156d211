// The footer line after a scan: what the tree holds, how long the scan took, and a link to the
// paths it could not read, or to why it stopped at the item limit.
import { noticeKey } from '../../lib/scan-state';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { LIMITED_LINK, skippedLink, statusBarValues } from './scan-values';
import { useScan } from './use-scan-state';

export function StatusBar() {
  const { state } = useShell();
  const { progress, openNotice } = useScan();
  const { text, errors } = statusBarValues(progress, state.summary, state.lastScan);
  const lastScan = state.lastScan;
  const link = errors > 0 ? skippedLink(errors, lastScan) : lastScan?.limit_reached ? LIMITED_LINK : null;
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
