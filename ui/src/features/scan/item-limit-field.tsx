// The scan option "item limit": how many entries a scan may hold before it stops, left empty for
// the backend's own limit (what the memory available at the start holds, at least 5 million).
import { useState } from 'react';
import { useShell } from '../../lib/shell-state';
import { parseItemLimit } from './scan-values';

export function ItemLimitField() {
  const { state, actions } = useShell();
  const [text, setText] = useState(state.maxEntries === null ? '' : String(state.maxEntries));
  const parsed = parseItemLimit(text);
  return (
    <label className="item-limit" data-no-drag>
      <span>Item limit</span>
      <input
        className="text-field"
        type="text"
        inputMode="numeric"
        placeholder="automatic"
        value={text}
        aria-invalid={parsed === undefined}
        onChange={(e) => {
          setText(e.target.value);
          const limit = parseItemLimit(e.target.value);
          if (limit !== undefined) actions.setMaxEntries(limit);
        }}
      />
      {parsed === undefined ? <span className="item-limit-hint">a whole number, 1 to 4,294,967,294</span> : null}
    </label>
  );
}
