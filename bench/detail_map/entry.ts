// The Detailed Map's own unpacking, indexing and painting, exposed to a bench page so that a tree
// the page cannot show (the 1,000,000-file mock tree exists before any scan) is timed with the
// code the Map runs.
import { buildHitGrid, decodeDetail, hitTest } from '../../ui/src/features/map/detail-geometry';
import { categoryPalette, drawOutlines, paintCushions } from '../../ui/src/features/map/detail-paint';

(window as unknown as { ferroluneDetail: unknown }).ferroluneDetail = {
  buildHitGrid,
  decodeDetail,
  hitTest,
  categoryPalette,
  drawOutlines,
  paintCushions,
};
