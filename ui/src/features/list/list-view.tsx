// The List view: the current scope as an expandable tree sorted by size.
import { PlaceholderPanel } from '../../components/placeholder-panel';
import { plural } from '../../lib/format';
import { useShell } from '../../lib/shell-context';

export function ListView() {
  const { state } = useShell();
  return (
    <PlaceholderPanel title="List">
      The size-sorted tree of this folder goes here: {plural(state.scopeChildren?.length ?? 0, 'item', 'items')} at
      the top level, each folder expandable, with the category split of the scope.
    </PlaceholderPanel>
  );
}
