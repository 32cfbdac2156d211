// The first screen: the brand, the permission row, the drives to scan and a folder chooser.
import { useState } from 'react';
import { AboutDialog } from '../../components/about-dialog';
import { BrandMark } from '../../components/brand-mark';
import { DriveGlyph } from '../../components/drive-glyph';
import { APP_NAME, APP_VERSION_TEXT, TAGLINE } from '../../lib/format';
import { useShell } from '../../lib/shell-state';
import type { ScanRoot } from '../../types/records';
import { ItemLimitField } from './item-limit-field';
import { PermissionRow } from './permission-row';
import { capacityText, isNearlyFull, rootCaption, usedPercent } from './scan-values';

function DriveRow({ root, current }: { root: ScanRoot; current: boolean }) {
  const { actions } = useShell();
  const nearlyFull = isNearlyFull(root);
  const tint = root.is_removable ? 'removable' : root.kind === 'volume' ? 'volume' : 'system';
  const primary = current || root.is_system;
  return (
    <div
      className={`drive-row${current ? ' is-current' : ''}`}
      role="option"
      aria-selected={current}
      aria-label={root.label}
      tabIndex={0}
      data-no-drag
      onClick={() => actions.setScanRootText(root.path)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) {
          e.preventDefault();
          actions.startScan(root.path);
        }
      }}
    >
      <DriveGlyph tint={tint} />
      <div className="drive-main">
        <div className="drive-head">
          <span className="drive-label" title={root.path}>
            {root.label}
          </span>
          <span className="drive-caption">{rootCaption(root)}</span>
        </div>
        <div className="capacity-bar" aria-hidden="true">
          <div
            className={`capacity-fill${nearlyFull ? ' nearly-full' : ''}`}
            style={{ width: `${usedPercent(root)}%` }}
          />
        </div>
        <div className={`capacity-text${nearlyFull ? ' nearly-full' : ''}`}>{capacityText(root)}</div>
      </div>
      <button
        type="button"
        className={`btn${primary ? ' primary' : ''}`}
        onClick={(e) => {
          e.stopPropagation();
          actions.setScanRootText(root.path);
          actions.startScan(root.path);
        }}
      >
        Scan drive
      </button>
    </div>
  );
}

export function StartScreen() {
  const { state, actions } = useShell();
  const [aboutOpen, setAboutOpen] = useState(false);
  return (
    <div className="start-screen" data-drag-region>
      <div className="start-inner">
        <header className="brand">
          <BrandMark size={84} />
          <h1 className="brand-name">{APP_NAME}</h1>
          <p className="tagline">{TAGLINE}</p>
        </header>
        <PermissionRow />
        <section className="drive-card" aria-label="Drives">
          {state.rootsLoading ? (
            <p className="drive-empty">Loading drives...</p>
          ) : state.scanRoots.length === 0 ? (
            <p className="drive-empty">No drives found</p>
          ) : (
            <div role="listbox" aria-label="Drives" className="drive-list">
              {state.scanRoots.map((root) => (
                <DriveRow key={root.id} root={root} current={root.path === state.scanRootText} />
              ))}
            </div>
          )}
        </section>
        <label className="cross-fs" data-no-drag>
          <input
            type="checkbox"
            checked={state.crossFileSystems}
            onChange={(e) => actions.setCrossFileSystems(e.target.checked)}
          />
          Include other file systems
          <span className="cross-fs-hint">drives and shares mounted inside the folder you scan</span>
        </label>
        <footer className="start-footer">
          <button
            type="button"
            className="btn"
            title={state.runtime?.home ?? 'Your home folder'}
            onClick={actions.scanHome}
          >
            Home folder
          </button>
          <button type="button" className="btn ghost" onClick={actions.pickFolder}>
            Scan a specific folder...
          </button>
          <ItemLimitField />
          <button type="button" className="link-button version" data-no-drag onClick={() => setAboutOpen(true)}>
            {APP_VERSION_TEXT} · About
          </button>
        </footer>
        <p className="fine-print">Read-only scan of file metadata. Nothing is changed or uploaded.</p>
      </div>
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
    </div>
  );
}
