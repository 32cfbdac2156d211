// Whether a key goes to a field the user types into: single-line inputs of a text kind, text
// areas and editable content. Buttons, check boxes and the like are not typed into, so keyboard
// shortcuts still work while one of them has the focus.
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(target.type);
  }
  return false;
}
