// The footer line after a scan: what the tree holds, how long the scan took, and a link to the
// paths it could not read, or to why it stopped at the item limit.
import { noticeKey } from '../../lib/scan-state';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import { useSizeMode } from '../../lib/size-mode';
import { LIMITED_LINK, skippedLink, statusBarValues } from './scan-values';
import { useScan } from './use-scan-state';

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
  const sizes = useSizeMode();
  const apparent = sizes.mode === 'apparent';
  if (!sizes.available) {
    // Said in so many words when apparent sizes were chosen: the figures on show are not those.
    return (
      <button
        type="button"
        className="status-link units-toggle"
        aria-pressed={false}
        disabled
        title="This tree has sizes on disk only: a scan made here records apparent sizes, a scan from the history catalogue does not"
      >
        {sizes.chosen === 'apparent' ? 'Size on disk · no apparent sizes in this tree' : 'Size on disk'}
      </button>
    );
  }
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
      onClick={() => sizes.choose(apparent ? 'disk' : 'apparent')}
    >
      {apparent ? 'Apparent size' : 'Size on disk'}
    </button>
  );
}

export function StatusBar() {
  const { state } = useShell();
  const { progress, openNotice } = useScan();
  // While a scan runs, the figures are its own on disk; the tree's apparent size waits for its end.
  const apparent = useSizeMode().mode === 'apparent' && !state.scanning;
  const apparentTotal = apparent ? (state.summary?.apparent_bytes ?? null) : null;
  const { text, errors } = statusBarValues(progress, state.summary, state.lastScan, apparentTotal);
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
