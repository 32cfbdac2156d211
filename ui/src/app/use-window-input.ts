// Input on the whole window: Escape, Backspace/U and Alt+Up for navigation, Ctrl+F and "/" for the
// search field, "?" for the list of shortcuts, "b" for the basket, and dragging the desktop window
// by its bars and the scan screens.
import { useEffect, useRef, useState } from 'react';
import { bridge } from '../bridge';
import { SEARCH_FIELD_ID } from '../features/search';
import type { Basket } from '../lib/shell-state';
import { isTextField } from '../lib/text-field';
import type { ShellOwner } from './use-shell-state';

const NOT_DRAGGABLE = 'button, input, select, textarea, a, summary, details, [role="button"], [data-no-drag]';

/** Whether the list of shortcuts is open, and how to close it. */
export interface WindowInput {
  shortcutsOpen: boolean;
  closeShortcuts(): void;
}

export function useWindowInput(shell: ShellOwner): WindowInput {
  const shellRef = useRef(shell);
  shellRef.current = shell;
  const [shortcutsOpen, setShortcutsOpen] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const searchField = document.getElementById(SEARCH_FIELD_ID);
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f' && searchField) {
        e.preventDefault();
        searchField.focus();
        return;
      }
      if (e.altKey && e.key === 'ArrowUp' && !isTextField(e.target)) {
        e.preventDefault();
        shellRef.current.actions.up();
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const { state, actions, selectScope } = shellRef.current;
      if ((e.key === '/' || e.key === '?') && !isTextField(e.target)) {
        e.preventDefault();
        if (e.key === '?') setShortcutsOpen((open) => !open);
        else searchField?.focus();
        return;
      }
      if (e.key === 'Escape') {
        if (state.panel === 'review' || state.folderPrompt) return;
        if (selectScope()) e.preventDefault();
        return;
      }
      if (e.key === 'Backspace' || e.key === 'u' || e.key === 'U') {
        if (isTextField(e.target)) return;
        e.preventDefault();
        actions.up();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Desktop window only.
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (e.button !== 0 || !bridge.isDesktop()) return;
      const target = e.target instanceof Element ? e.target : null;
      if (!target?.closest('[data-drag-region]') || target.closest(NOT_DRAGGABLE)) return;
      e.preventDefault();
      const op = e.detail >= 2 ? bridge.toggleMaximize() : bridge.startDrag();
      op.catch(() => undefined);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, []);

  return { shortcutsOpen, closeShortcuts: () => setShortcutsOpen(false) };
}

/**
 * "b" puts an item in the basket: the List row or Map tile that has the focus (it may be ahead of
 * the selection, whose details are still on their way), else the selected item. Not while typing
 * or while a dialog is open.
 */
export function useBasketKey(selectedId: number | null, basket: Basket): void {
  const latest = useRef({ selectedId, basket });
  latest.current = { selectedId, basket };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.key !== 'b' || e.ctrlKey || e.metaKey || e.altKey || isTextField(e.target)) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest('[aria-modal="true"]')) return;
      const focused = target?.closest<HTMLElement>('[data-node-id]');
      const id = focused ? Number(focused.dataset.nodeId) : latest.current.selectedId;
      if (id === null || !Number.isFinite(id)) return;
      e.preventDefault();
      latest.current.basket.add(id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
