// The banner about a completion's skipped paths, with the list behind a disclosure.
import { useEffect, useRef, useState } from 'react';
import { isUsableScan, noticeKey } from '../../lib/scan-state';
import { useShell } from '../../lib/shell-state';
import { wordsFor } from '../../lib/words';
import type { ScanCompletion } from '../../types/records';
import { copyListText, disclosureLabel, noticeHeading, noticeText } from './scan-values';
import { useScan } from './use-scan-state';

/** Puts text on the clipboard, through a hidden selection when the clipboard API refuses. */
async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused (no permission, no focus): fall back to the copy command.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  area.style.pointerEvents = 'none';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } finally {
    area.remove();
  }
  return ok;
}

/** The notice of the last scan, when it was opened for that scan and the scan skipped something. */
export function ScanNotice() {
  const { lastScan } = useShell().state;
  const open = useScan().noticeKey;
  const shown =
    lastScan !== null &&
    isUsableScan(lastScan) &&
    open === noticeKey(lastScan) &&
    (lastScan.limit_reached || lastScan.errors > 0);
  return shown ? <NoticeBanner completion={lastScan} /> : null;
}

function NoticeBanner({ completion }: { completion: ScanCompletion }) {
  const { state, actions } = useShell();
  const { openNotice } = useScan();
  const words = wordsFor(state.runtime?.platform);
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const details = useRef<HTMLDetailsElement>(null);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      setOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  const samples = completion.error_samples;
  return (
    <section className="scan-notice" role="region" aria-label="Scan notice">
      <div className="notice-body">
        <h2 className="notice-heading">{noticeHeading(completion, words)}</h2>
        <p className="notice-text">{noticeText(completion, words)}</p>
        {samples.length > 0 && (
          <details ref={details} className="notice-details" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
            <summary>{disclosureLabel(completion)}</summary>
            <div className="notice-list-head">
              <button
                type="button"
                className="btn small"
                onClick={() => {
                  void copyText(copyListText(completion)).then((ok) => setCopied(ok ? 'Copied' : 'Copy failed'));
                }}
              >
                Copy list
              </button>
              {copied && <span className="copied-note">{copied}</span>}
            </div>
            <ul className="notice-samples">
              {samples.map((s, i) => (
                <li key={i}>
                  <span className="mono sample-path" title={s.path || '(root)'}>
                    {s.path || '(root)'}
                  </span>
                  <span className="sample-message">{s.message}</span>
                </li>
              ))}
            </ul>
          </details>
        )}
      </div>
      <div className="notice-actions">
        <button type="button" className="btn" onClick={actions.pickFolder}>
          Rescan smaller folder
        </button>
        <button type="button" className="btn ghost" onClick={() => openNotice(null)}>
          Dismiss
        </button>
      </div>
    </section>
  );
}
