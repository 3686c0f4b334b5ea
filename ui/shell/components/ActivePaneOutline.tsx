// The active pane's one-pixel outline, curved inside the pane area's rounded corners. Drawn as
// four thin edges and small corner pieces rather than one box over the whole pane: a box above a
// terminal's GPU canvas is composited as a layer of the pane's size, which the compositor painted
// and blended again on every frame of a divider drag (a software GL spent more on it than on
// the panes themselves). The edges lie in the pane's padding, beside the canvas, not over it.
import type { CSSProperties } from 'react';
import type { CornerRadii } from '../model/paneBoxes';
import type { PaneRect } from '../model/paneLayout';

const at = (percent: number, px: number) =>
  px === 0 ? `${percent}%` : `calc(${percent}% + ${px}px)`;
const span = (percent: number, px: number) =>
  px === 0 ? `${percent}%` : `calc(${percent}% - ${px}px)`;

export function ActivePaneOutline({
  rect,
  corners,
  color,
}: {
  rect: PaneRect;
  corners: CornerRadii;
  color: string;
}) {
  const { topLeft, topRight, bottomRight, bottomLeft } = corners;
  const right = rect.left + rect.width;
  const bottom = rect.top + rect.height;
  const line = `1px solid ${color}`;
  const pieces: [string, CSSProperties][] = [
    [
      'top',
      {
        left: at(rect.left, topLeft),
        top: `${rect.top}%`,
        width: span(rect.width, topLeft + topRight),
        height: 1,
        background: color,
      },
    ],
    [
      'bottom',
      {
        left: at(rect.left, bottomLeft),
        top: at(bottom, -1),
        width: span(rect.width, bottomLeft + bottomRight),
        height: 1,
        background: color,
      },
    ],
    [
      'left',
      {
        left: `${rect.left}%`,
        top: at(rect.top, topLeft),
        width: 1,
        height: span(rect.height, topLeft + bottomLeft),
        background: color,
      },
    ],
    [
      'right',
      {
        left: at(right, -1),
        top: at(rect.top, topRight),
        width: 1,
        height: span(rect.height, topRight + bottomRight),
        background: color,
      },
    ],
  ];
  // A corner piece draws the two borders that meet there, curved by the corner's radius.
  const corner = (
    name: 'topLeft' | 'topRight' | 'bottomRight' | 'bottomLeft',
    radius: number,
    vertical: 'Top' | 'Bottom',
    horizontal: 'Left' | 'Right',
  ) => {
    if (radius <= 0) return;
    pieces.push([
      name,
      {
        left: horizontal === 'Left' ? `${rect.left}%` : at(right, -radius),
        top: vertical === 'Top' ? `${rect.top}%` : at(bottom, -radius),
        width: radius,
        height: radius,
        [`border${vertical}`]: line,
        [`border${horizontal}`]: line,
        [`border${vertical}${horizontal}Radius`]: radius,
      },
    ]);
  };
  corner('topLeft', topLeft, 'Top', 'Left');
  corner('topRight', topRight, 'Top', 'Right');
  corner('bottomRight', bottomRight, 'Bottom', 'Right');
  corner('bottomLeft', bottomLeft, 'Bottom', 'Left');
  return (
    // No box of its own: the pieces are placed in the tab's layer.
    <div className="contents" data-testid="active-pane-outline">
      {pieces.map(([name, style]) => (
        <div
          key={name}
          className="pointer-events-none absolute z-20 box-border"
          data-outline-piece={name}
          style={style}
        />
      ))}
    </div>
  );
}
