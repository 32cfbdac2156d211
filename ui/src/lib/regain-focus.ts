// Keeping the keyboard's place when a view swaps its items.

/**
 * Opening a folder or going up replaces the List's rows or the Map's tiles, and the focused one
 * goes with them, so the focus falls back to the page and the next arrow key does nothing. This
 * puts the focus on the selected item among `container`'s `[data-node-id]` elements, else on the
 * first; focus that is anywhere but the page is left where it is.
 */
export function regainFocus(container: Element | null, selectedId: number | null): void {
  const active = document.activeElement;
  if (!container || (active !== null && active !== document.body)) return;
  const items = [...container.querySelectorAll<HTMLElement>('[data-node-id]')];
  (items.find((el) => el.dataset.nodeId === String(selectedId)) ?? items[0])?.focus();
}
