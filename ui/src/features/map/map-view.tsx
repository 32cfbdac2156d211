// The Map view: the scope as treemap tiles coloured by safety class (with a mosaic of the children
// inside large folder tiles, and one tile for the smaller children the slice folds together), the
// details inspector below and the rail with what can be reclaimed.
// The slice itself is kept by the Map feature's state, so that it is ready before the view is shown.
import { useEffect, useLayoutEffect, useRef, type CSSProperties, type KeyboardEvent, type MouseEvent } from 'react';
import { formatBytes, formatCount, plural, SAFETY, shade, shownName } from '../../lib/format';
import { isOpenableFolder } from '../../lib/navigation';
import { regainFocus } from '../../lib/regain-focus';
import { cleanableInside, entryClass, type SafetyIndex } from '../../lib/safety';
import { useShell } from '../../lib/shell-state';
import type { ChildEntry, TreemapRect } from '../../types/records';
import { DetailMap } from './detail-map';
import { Inspector } from './inspector';
import { MapRail } from './map-rail';
import {
  CHAIN_SEPARATOR,
  CLEANABLE_CHIP_BYTES,
  EVERYTHING_ELSE_ID,
  innerBox,
  layoutMosaic,
  mapFrame,
  mosaicArea,
  mosaicEntries,
  neighbourTile,
  showsHead,
  smallerItemsLabel,
  tilePath,
  type Box,
  type Direction,
  type MosaicCell,
} from './map-layout';
import { useMap, useMosaicChildren } from './use-map-state';
import './map-view.css';

/** Performance mark set once a new slice is on screen, read by the browser journeys. */
export const MAP_DRAWN_MARK = 'ferrolune:map-drawn';

function gradient(colour: string, top: number, bottom: number): string {
  return `linear-gradient(180deg, ${shade(colour, top)}, ${shade(colour, bottom)})`;
}

const ARROWS: Record<string, Direction> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };

interface TileProps {
  rect: TreemapRect;
  /** The tile an arrow key leads to from this one, if any. */
  neighbour(direction: Direction): number | null;
  inner: Box;
  scopePath: string;
  selected: boolean;
  children: ChildEntry[] | undefined;
  index: SafetyIndex;
}

function MosaicCellView({ cell, tileId }: { cell: MosaicCell; tileId: number }) {
  const { state, actions } = useShell();
  const style = { left: cell.x, top: cell.y, width: cell.w, height: cell.h };
  const stop = (e: MouseEvent) => e.stopPropagation();
  if (cell.entry.kind === 'more') {
    const n = cell.entry.count;
    return (
      <button
        type="button"
        className="mosaic-cell more"
        style={style}
        title={`${smallerItemsLabel(n)} — open in List`}
        onDoubleClick={stop}
        onClick={(e) => {
          e.stopPropagation();
          actions.drill(tileId);
          actions.setView('list');
        }}
      >
        {cell.w >= 64 && cell.h >= 40 && <span className="mosaic-more">+{formatCount(n)} more</span>}
      </button>
    );
  }
  const child = cell.entry.child;
  const colour = SAFETY[entryClass(state.safetyIndex, child)].colour;
  const name = shownName(child.name);
  return (
    <button
      type="button"
      className="mosaic-cell"
      style={{ ...style, background: gradient(colour, -0.34, -0.5) }}
      title={`${child.name} · ${formatBytes(child.subtree_bytes)}`}
      onDoubleClick={stop}
      onClick={(e) => {
        e.stopPropagation();
        if (isOpenableFolder(child)) actions.drill(child.id);
        else actions.select(child.id);
      }}
    >
      {cell.w >= 88 && cell.h >= 46 && <span className="mosaic-name">{name}</span>}
      {cell.w >= 88 && cell.h >= 64 && <span className="mosaic-size">{formatBytes(child.subtree_bytes)}</span>}
    </button>
  );
}

function Tile({ rect, neighbour, inner, scopePath, selected, children, index }: TileProps) {
  const { actions } = useShell();
  const openable = isOpenableFolder(rect);
  const colour = SAFETY[entryClass(index, rect)].colour;
  const name = shownName(rect.name);
  const head = showsHead(inner);
  const cleanable = openable && !index.byId.has(rect.id) ? cleanableInside(index, tilePath(scopePath, rect.name)) : 0;
  const area = children ? mosaicArea(inner) : null;
  const cells = area && children ? layoutMosaic(mosaicEntries(children), area.w, area.h) : [];
  // A collapsed chain opens exactly the folder its label ends on, not further down.
  const open = () => actions.drill(rect.id, rect.name.includes(CHAIN_SEPARATOR));
  // Enter opens a folder (selects anything else), the arrows move to the next tile that way and
  // select it.
  const onKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.target !== e.currentTarget || e.ctrlKey || e.metaKey || e.altKey) return;
    const direction = ARROWS[e.key];
    if (e.key === 'Enter') {
      if (openable) open();
      else actions.select(rect.id);
    } else if (direction) {
      const next = neighbour(direction);
      if (next === null) return;
      e.currentTarget.parentElement?.querySelector<HTMLElement>(`[data-node-id="${next}"]`)?.focus();
      actions.select(next);
    } else {
      return;
    }
    e.preventDefault();
  };
  return (
    <div
      className={`tile${selected ? ' selected' : ''}`}
      role="button"
      tabIndex={0}
      data-node-id={rect.id}
      aria-label={name}
      title={openable ? `${rect.name} — click for details, double-click to open` : rect.name}
      style={{
        left: inner.x,
        top: inner.y,
        width: inner.w,
        height: inner.h,
        background: gradient(colour, -0.52, -0.68),
        borderColor: selected ? undefined : shade(colour, -0.25),
      }}
      onClick={() => actions.select(rect.id)}
      onDoubleClick={() => openable && open()}
      onKeyDown={onKey}
    >
      {head && (
        <div className="tile-head">
          <div className="tile-name">{name}</div>
          <div className="tile-size">
            {formatBytes(rect.bytes)}
            {openable && ` · ${plural(rect.child_count, 'item', 'items')}`}
          </div>
          {openable && (
            <button
              type="button"
              className="tile-open"
              onClick={(e) => {
                e.stopPropagation();
                open();
              }}
              onDoubleClick={(e) => e.stopPropagation()}
            >
              Open
            </button>
          )}
          {cleanable >= CLEANABLE_CHIP_BYTES && (
            <button
              type="button"
              className="tile-chip"
              title="Open Review to see the candidates inside this folder"
              onClick={(e) => {
                e.stopPropagation();
                actions.openReview();
              }}
              onDoubleClick={(e) => e.stopPropagation()}
            >
              {formatBytes(cleanable)} cleanable inside
            </button>
          )}
        </div>
      )}
      {area && cells.length > 0 && (
        <div className="mosaic" style={{ left: area.x, top: area.y, width: area.w, height: area.h }}>
          {cells.map((cell) => (
            <MosaicCellView
              key={cell.entry.kind === 'more' ? 'more' : cell.entry.child.id}
              cell={cell}
              tileId={rect.id}
            />
          ))}
        </div>
      )}
    </div>
  );
}

/** The scope's smaller children that the slice folded into one rectangle. Each has a row of its own
 * in the List of this scope, so that is where the tile leads. */
function AggregateTile({ rect, inner }: { rect: TreemapRect; inner: Box }) {
  const { actions } = useShell();
  const label = smallerItemsLabel(rect.child_count);
  const size = formatBytes(rect.bytes);
  return (
    <button
      type="button"
      className="tile aggregate"
      aria-label={label}
      title={`${label} · ${size} — open in List`}
      style={{ left: inner.x, top: inner.y, width: inner.w, height: inner.h }}
      onClick={() => actions.setView('list')}
    >
      {showsHead(inner) && (
        <div className="tile-head">
          <div className="tile-name">{label}</div>
          <div className="tile-size">{size}</div>
          <div className="tile-hint">Open in List ›</div>
        </div>
      )}
    </button>
  );
}

export function MapView() {
  const { state } = useShell();
  const { slice, pane, mode } = useMap();
  const rects = slice?.rects ?? null;
  const mosaic = useMosaicChildren(rects);
  const scope = state.stack[state.stack.length - 1];
  const frame = mapFrame(pane);
  const { width, height } = frame.tiles;

  useLayoutEffect(() => {
    if (!slice) return;
    requestAnimationFrame(() => setTimeout(() => performance.mark(MAP_DRAWN_MARK, { detail: slice.node_id })));
  }, [slice]);
  const tilesBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    regainFocus(tilesBox.current, state.selected?.id ?? null);
    // Placed when a new slice is drawn, not again when the selection moves inside it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [slice]);

  const tiles = (rects ?? []).flatMap((rect) => {
    const inner = innerBox(rect);
    return inner ? [{ rect, inner }] : [];
  });
  const reachable = tiles
    .filter(({ rect }) => rect.id !== EVERYTHING_ELSE_ID)
    .map(({ rect, inner }) => ({ id: rect.id, depth: rect.depth, box: inner }));

  return (
    <section
      className="map-view"
      aria-label="Map view"
      style={
        {
          '--map-rail-width': `${frame.railWidth}px`,
          '--map-inspector-height': `${frame.inspectorHeight}px`,
        } as CSSProperties
      }
    >
      <div className="map-main" style={{ width }}>
        {mode === 'detailed' ? (
          <DetailMap width={width} height={height} />
        ) : (
          <div ref={tilesBox} className="map-tiles" style={{ width, height }}>
            {tiles.map(({ rect, inner }) =>
              rect.id === EVERYTHING_ELSE_ID ? (
                <AggregateTile key={rect.id} rect={rect} inner={inner} />
              ) : (
                <Tile
                  key={rect.id}
                  rect={rect}
                  neighbour={(direction) => neighbourTile(reachable, rect.id, direction)}
                  inner={inner}
                  scopePath={scope?.path ?? ''}
                  selected={state.selected?.id === rect.id}
                  children={mosaic.get(rect.id)}
                  index={state.safetyIndex}
                />
              ),
            )}
            {tiles.length === 0 && (
              <div className="map-empty">
                {slice ? 'Everything here is too small to draw. Use List to dig in.' : 'Laying out the map...'}
              </div>
            )}
          </div>
        )}
        <Inspector />
      </div>
      <MapRail />
    </section>
  );
}
