// What the system lets the scanner read: the user it runs as on Linux, administrator rights on other
// systems, Full Disk Access on macOS.
import { useShell } from '../../lib/shell-state';
import { useScan } from './use-scan-state';

export function PermissionRow() {
  const runtime = useShell().state.runtime;
  const { permissionMessage, openPrivacySettings } = useScan();
  if (runtime?.platform === 'linux') {
    return runtime.elevated ? (
      <div className="permission-note">
        <span className="glyph ok">✓</span>
        <span>Running as root — every folder can be read.</span>
      </div>
    ) : (
      <div className="permission-note">
        <span className="glyph warn">◇</span>
        <span>Running as your own user — folders you may not open will be skipped.</span>
      </div>
    );
  }
  if (runtime?.platform !== 'macos') {
    return runtime?.elevated ? (
      <div className="permission-note">
        <span className="glyph ok">✓</span>
        <span>Running with administrator rights — full-drive scan coverage enabled.</span>
      </div>
    ) : (
      <div className="permission-note">
        <span className="glyph warn">◇</span>
        <span>Running without administrator rights — some system folders will be skipped.</span>
        <span className="link-text">Relaunch as administrator</span>
      </div>
    );
  }
  if (runtime.mac_full_disk_access === 'likely') {
    return (
      <div className="permission-note">
        <span className="dot ok-dot" />
        <span>Full Disk Access is on</span>
        <button type="button" className="link-button" onClick={openPrivacySettings}>
          Permission settings
        </button>
      </div>
    );
  }
  return (
    <div className={`permission-card${runtime.mac_full_disk_access === 'limited' ? ' warn' : ''}`}>
      <div className="permission-text">
        <div className="kicker">macOS permissions</div>
        <h2 className="permission-heading">Give Ferrolune Full Disk Access</h2>
        <p>macOS blocks some folders until you allow access. Takes about 20 seconds.</p>
        {permissionMessage && <p className="permission-message">{permissionMessage}</p>}
      </div>
      <button type="button" className="btn primary" onClick={openPrivacySettings}>
        Open System Settings
      </button>
    </div>
  );
}
