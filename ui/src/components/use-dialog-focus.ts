// Keyboard focus for dialogs and modal panels: focus moves into the dialog when it opens, Tab and
// Shift+Tab cycle through its controls without reaching the page behind, Escape closes it, and
// when it closes (holding focus) focus goes back to the control that opened it. Only the dialog opened last
// answers keys, so a prompt opened over a panel closes before the panel does.
//
//   const dialogRef = useDialogFocus<HTMLDivElement>(busy ? null : close);
//   <div role="dialog" aria-modal="true" tabIndex={-1} ref={dialogRef}>…</div>
import { useCallback, useLayoutEffect, useRef, type RefCallback } from 'react';
import './dialog-focus.css';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

/** Open dialogs, oldest first. */
const openDialogs: HTMLElement[] = [];

/** The controls Tab can reach inside `root`, in document order; hidden ones have no boxes. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

/** Where Tab (or Shift+Tab) goes from `active`, or null where the browser's own order stays inside. */
function wrapTarget(dialog: HTMLElement, active: Element | null, backwards: boolean): HTMLElement | null {
  const stops = tabStops(dialog);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return dialog;
  const inside = active !== null && active !== dialog && dialog.contains(active);
  if (backwards) return !inside || active === first ? last : null;
  return !inside || active === last ? first : null;
}

/**
 * A ref for the dialog element that holds focus in it while the element is on the page.
 * `onEscape` closes the dialog; null leaves Escape alone (while the dialog is busy, say). The
 * element needs tabIndex={-1} so that it can hold focus itself when it opens.
 *
 * A ref rather than an effect: the trap follows the element itself, also when one dialog element
 * replaces another inside the same component, and the opener is noted before any effect of the
 * dialog moves focus on.
 */
export function useDialogFocus<T extends HTMLElement>(onEscape: (() => void) | null): RefCallback<T> {
  const escape = useRef(onEscape);
  useLayoutEffect(() => {
    escape.current = onEscape;
  }, [onEscape]);

  return useCallback((dialog: T | null) => {
    if (!dialog) return undefined;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : null;
    openDialogs.push(dialog);
    if (!dialog.contains(active)) dialog.focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== dialog || e.defaultPrevented) return;
      if (e.key === 'Escape' && escape.current) {
        e.preventDefault();
        escape.current();
      } else if (e.key === 'Tab') {
        const target = wrapTarget(dialog, document.activeElement, e.shiftKey);
        if (!target) return;
        e.preventDefault();
        target.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      const at = openDialogs.lastIndexOf(dialog);
      if (at >= 0) openDialogs.splice(at, 1);
      // Focus that the pointer has since put elsewhere stays there.
      const current = document.activeElement;
      const dialogHadFocus = current === null || current === document.body || dialog.contains(current);
      if (dialogHadFocus && opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, []);
}
