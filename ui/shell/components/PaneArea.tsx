// The panes of the tabs: one layer per tab, all of them built, only the shown tab's layer
// displayed, so hidden tabs keep their views and shells. Boxes are placed from the tree's layout
// in percent and keyed by pane id, so a split or a removal elsewhere only moves a pane's box and
// never rebuilds its view.
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { paneCorners, type CornerRadii } from '../model/paneBoxes';
import { layoutPaneTree, type PaneLayoutEntry, type PaneRect } from '../model/paneLayout';
import { setSplitSizes, type PaneTree } from '../model/paneTree';
import type { Pane } from '../model/pane';
import type { Tab } from '../model/tab';
import { activePaneIdOf } from '../model/paneOperations';
import { ActivePaneOutline } from './ActivePaneOutline';
import { PaneAreaCorners } from './PaneAreaCorners';
import { PaneDivider } from './PaneDivider';

export interface PaneAreaLayer {
  readonly tab: Tab;
  /** The tab is the one shown (its workspace is current and it is that workspace's active tab). */
  readonly shown: boolean;
}

export interface PaneAreaProps {
  layers: readonly PaneAreaLayer[];
  /** The area's corner radius in pixels, per corner (the top ones square under a top tab strip). */
  areaCorners: CornerRadii;
  /** The colour around the area, painted over its panes outside the rounded corners. */
  cornerColor: string;
  /** Overlay strength over inactive panes; 0 for none. */
  inactivePaneDim: number;
  lightTheme: boolean;
  /** Colour of the active pane's outline and of a hovered divider. */
  accent: string;
  /** Colour of dividers at rest. */
  dividerColor: string;
  /** The view of one pane; `isActive` and `isVisible` as the pane's view should see them. */
  renderPane(tab: Tab, pane: Pane, isActive: boolean, isVisible: boolean): ReactNode;
  onResizeSplit(tabId: string, splitId: string, sizes: number[]): void;
}

const percent = (rect: PaneRect) => ({
  left: `${rect.left}%`,
  top: `${rect.top}%`,
  width: `${rect.width}%`,
  height: `${rect.height}%`,
});

/** The tree with a dragged divider's sizes; the tree itself when they no longer fit it. */
function withDraggedSizes(tree: PaneTree, dragged: DraggedSplit | null): PaneTree {
  if (dragged === null) return tree;
  try {
    return setSplitSizes(tree, dragged.splitId, dragged.sizes);
  } catch {
    // The split lost or gained a pane during the drag.
    return tree;
  }
}

interface DraggedSplit {
  splitId: string;
  sizes: number[];
}

function TabLayer(props: PaneAreaProps & { layer: PaneAreaLayer }) {
  const { layer, areaCorners } = props;
  const { tab, shown } = layer;
  const layerRef = useRef<HTMLDivElement>(null);
  // A divider being dragged lays out this layer alone; the tab's sizes change when it is let go.
  const [dragged, setDragged] = useState<DraggedSplit | null>(null);
  const entries = useMemo(
    () => layoutPaneTree(withDraggedSizes(tab.paneTree, dragged)),
    [tab.paneTree, dragged],
  );
  const leaves = entries.filter(
    (e): e is Extract<PaneLayoutEntry, { kind: 'leaf' }> => e.kind === 'leaf',
  );
  const activeId = activePaneIdOf(tab);
  const activeLeaf = leaves.find((e) => e.pane.id === activeId);
  const dim = Math.min(0.6, Math.max(0, props.inactivePaneDim));
  const dimColor = props.lightTheme ? `rgba(255,255,255,${dim})` : `rgba(0,0,0,${dim})`;

  return (
    <div
      ref={layerRef}
      className="absolute inset-0"
      // Hidden layers keep their size (visibility, not display), so their panes keep their grid
      // instead of being fitted to an empty box while they are out of sight.
      style={{
        visibility: shown ? 'visible' : 'hidden',
        pointerEvents: shown ? undefined : 'none',
        zIndex: shown ? 1 : 0,
        // While a divider is dragged the layer is a compositing layer of its own: the boxes,
        // dims and outline it moves on every step are then painted and composited apart from
        // the rest of the window. Not at rest: it would also become the frame of reference of
        // the fixed-position menus and cards its panes open.
        willChange: dragged === null ? undefined : 'transform',
      }}
      data-tab-layer={tab.id}
      aria-hidden={!shown}
    >
      {leaves.map(({ pane, rect }) => {
        const isActive = shown && pane.id === activeId;
        return (
          <div
            key={pane.id}
            className="absolute overflow-hidden"
            data-pane-box={pane.id}
            // Square: the area's rounded corners are painted over the panes (PaneAreaCorners).
            style={percent(rect)}
          >
            {props.renderPane(tab, pane, isActive, shown)}
            {dim > 0 && leaves.length > 1 && pane.id !== activeId && (
              <div
                className="pointer-events-none absolute inset-0 transition-colors duration-[120ms] ease-out"
                style={{ background: dimColor }}
              />
            )}
          </div>
        );
      })}
      {entries.map((entry) =>
        entry.kind === 'divider' ? (
          <PaneDivider
            key={`${entry.splitId}:${entry.index}`}
            entry={entry}
            layerRef={layerRef}
            accent={props.accent}
            color={props.dividerColor}
            onDrag={(sizes) =>
              setDragged(sizes === null ? null : { splitId: entry.splitId, sizes })
            }
            onResize={(sizes) => props.onResizeSplit(tab.id, entry.splitId, sizes)}
          />
        ) : null,
      )}
      {/* Over the panes and dividers, under the active pane's outline (which curves inside them). */}
      <PaneAreaCorners corners={areaCorners} color={props.cornerColor} />
      {leaves.length > 1 && activeLeaf !== undefined && (
        <ActivePaneOutline
          rect={activeLeaf.rect}
          corners={paneCorners(activeLeaf.rect, areaCorners)}
          color={props.accent}
        />
      )}
    </div>
  );
}

/** Draws every tab's layer; the shell decides which one is shown. */
export function PaneArea(props: PaneAreaProps) {
  return (
    <>
      {props.layers.map((layer) => (
        <TabLayer key={layer.tab.id} {...props} layer={layer} />
      ))}
    </>
  );
}
