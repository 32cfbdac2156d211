// About Ferrolune: the version, our licence, and every third-party package built into the page with
// its licence text (the list comes from the lock file at build time).
import thirdParty from 'virtual:third-party-notices';
import { APP_VERSION_TEXT } from '../lib/format';
import { useDialogFocus } from './use-dialog-focus';

export function AboutDialog({ onClose }: { onClose(): void }) {
  const dialog = useDialogFocus<HTMLDivElement>(onClose);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={dialog}
        className="modal about"
        role="dialog"
        aria-modal="true"
        aria-label="About Ferrolune"
        tabIndex={-1}
      >
        <h2 className="modal-title">{APP_VERSION_TEXT}</h2>
        <p className="about-own">Ferrolune is free software under the MIT licence. It includes these packages:</p>
        <ul className="about-packages" aria-label="Third-party packages">
          {thirdParty.map((pkg) => (
            <li key={pkg.name}>
              <details>
                <summary>
                  {pkg.name} {pkg.version} <span className="about-licence">{pkg.license}</span>
                </summary>
                <pre>{pkg.text}</pre>
              </details>
            </li>
          ))}
        </ul>
        <div className="modal-actions">
          <button type="button" className="btn primary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
