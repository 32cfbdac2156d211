// The Map view: the scope as treemap tiles coloured by safety class, the inspector below and the
// rail with what can be reclaimed. Drawn from the shell's treemap slice.
import { PlaceholderPanel } from '../../components/placeholder-panel';
import { formatCount } from '../../lib/format';
import { useShell } from '../../lib/shell-context';

export function MapView() {
  const { state } = useShell();
  const tiles = state.treemapSlice?.rects.filter((r) => r.id !== 4294967295).length ?? 0;
  return (
    <PlaceholderPanel title="Map">
      The treemap of this folder goes here: rounded tiles for its {formatCount(tiles)} largest items, coloured by
      safety, with the details inspector below and the reclaimable-space rail at the right.
    </PlaceholderPanel>
  );
}
