// The footer line after a scan: what the tree holds, how long the scan took, and a link to the
// paths it could not read, or to why it stopped at the item limit.
import { useApparentSizes } from '../../lib/apparent-sizes';
import { noticeKey } from '../../lib/scan-state';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { LIMITED_LINK, skippedLink, statusBarValues } from './scan-values';
import { useScan } from './use-scan-state';

const ROOT_ONLY = [0];

/** Decimal (GB, as drives are sold) or binary (GiB, as du -h and many file managers count). */
function UnitsToggle() {
  const { state, actions } = useShell();
  const binary = state.byteUnits === 'binary';
  return (
    <button
      type="button"
      className="status-link units-toggle"
      aria-pressed={binary}
      title={binary ? 'Sizes in binary units (1 GiB = 1024³ bytes)' : 'Sizes in decimal units (1 GB = 1000³ bytes)'}
      onClick={() => actions.setByteUnits(binary ? 'decimal' : 'binary')}
    >
      {binary ? 'Units: GiB' : 'Units: GB'}
    </button>
  );
}

/** What files occupy on disk (what a cleanup frees), or their length (what baobab and Filelight show). */
function SizeModeToggle() {
  const { state, actions } = useShell();
  const apparent = state.sizeMode === 'apparent';
  return (
    <button
      type="button"
      className="status-link units-toggle"
      aria-pressed={apparent}
      title={
        apparent
          ? 'Showing apparent sizes: the files’ lengths, holes of sparse files included'
          : 'Showing sizes on disk: what files occupy, and what a cleanup frees'
      }
      onClick={() => actions.setSizeMode(apparent ? 'disk' : 'apparent')}
    >
      {apparent ? 'Apparent size' : 'Size on disk'}
    </button>
  );
}

export function StatusBar() {
  const { state } = useShell();
  const { progress, openNotice } = useScan();
  const apparent = useApparentSizes(ROOT_ONLY, state.sizeMode === 'apparent', state.treeKey);
  const { text, errors } = statusBarValues(progress, state.summary, state.lastScan, apparent.get(0) ?? null);
  const lastScan = state.lastScan;
  const link = errors > 0 ? skippedLink(errors, lastScan) : lastScan?.limit_reached ? LIMITED_LINK : null;
  return (
    <footer className="status-bar" data-drag-region>
      <span className="status-text">{text}</span>
      <SizeModeToggle />
      <UnitsToggle />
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
