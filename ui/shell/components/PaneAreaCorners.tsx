// The pane area's rounded corners, painted over its content in the colour of the window around
// it. The area and its panes clip square: a rounded clip above a terminal's GPU canvas makes the
// compositor mask the whole canvas on every frame, which where compositing runs in software
// costs more than the frame itself (a key's echo reached the screen about 20 ms later).
import type { CornerRadii } from '../model/paneBoxes';

/** Where each corner's piece sits, and where its arc's centre lies within the piece. */
const pieces = [
  ['topLeft', { top: 0, left: 0 }, '100% 100%'],
  ['topRight', { top: 0, right: 0 }, '0 100%'],
  ['bottomRight', { bottom: 0, right: 0 }, '0 0'],
  ['bottomLeft', { bottom: 0, left: 0 }, '100% 0'],
] as const;

/** The colour of the thin edge the area draws along its border (its inset shadow). */
const EDGE = 'rgba(0,0,0,0.35)';

export function PaneAreaCorners({ corners, color }: { corners: CornerRadii; color: string }) {
  return (
    <>
      {pieces.map(([name, place, centre]) => {
        const r = corners[name];
        if (!(r > 0)) return null;
        return (
          <div
            key={name}
            aria-hidden
            data-pane-area-corner={name}
            className="pointer-events-none absolute z-10"
            style={{
              ...place,
              width: r,
              height: r,
              background: `radial-gradient(circle at ${centre}, transparent ${r - 0.75}px, ${EDGE} ${r - 0.5}px, ${color} ${r}px)`,
            }}
          />
        );
      })}
    </>
  );
}
