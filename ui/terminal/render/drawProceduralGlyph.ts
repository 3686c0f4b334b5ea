// Box drawing, block elements, braille patterns and the powerline arrows drawn as geometry
// instead of taken from the font, so that they fill their cell exactly and join their
// neighbours whatever the font. The geometry is plain data (`proceduralGlyphShapes`) so it can
// be checked without a canvas; `drawProceduralGlyph` paints it in white.
//
// Coordinates are device pixels. Straight strokes are snapped to whole pixels with one rule for
// every character (a stroke of thickness s centred on c starts at round(c - s/2)), so a line
// leaving one cell meets the same line entering the next cell exactly.

import { boxArms, type ArmStyle, type BoxArms } from './boxDrawingTable';

export type GlyphShape =
  /** A filled rectangle; `alpha` below 1 for the shades. */
  | { kind: 'rect'; x: number; y: number; w: number; h: number; alpha: number }
  /** A filled triangle (x0, y0, x1, y1, x2, y2). */
  | { kind: 'triangle'; points: readonly [number, number, number, number, number, number] }
  /** A filled circle. */
  | { kind: 'dot'; cx: number; cy: number; r: number }
  /** An open polyline stroke (x0, y0, x1, y1, ...). */
  | { kind: 'line'; points: readonly number[]; width: number; cap: 'butt' | 'round' }
  /** A quadratic curve stroke with round caps and joins. */
  | {
      kind: 'curve';
      points: readonly [number, number, number, number, number, number];
      width: number;
    };

const RANGES: readonly (readonly [number, number])[] = [
  [0x2500, 0x257f], // box drawing
  [0x2580, 0x259f], // block elements
  [0x2800, 0x28ff], // braille patterns
  [0xe0b0, 0xe0b3], // powerline arrows (private use)
];

/** True for a code point this module draws (when it occupies one cell). */
export function isProceduralCodePoint(codePoint: number): boolean {
  for (const [lo, hi] of RANGES) if (codePoint >= lo && codePoint <= hi) return true;
  return false;
}

interface Metrics {
  x: number;
  y: number;
  w: number;
  h: number;
  cx: number;
  cy: number;
  light: number;
  heavy: number;
  gap: number;
}

function metrics(x: number, y: number, w: number, h: number): Metrics {
  return {
    x,
    y,
    w,
    h,
    cx: x + w / 2,
    cy: y + h / 2,
    light: Math.max(1, Math.round(w * 0.07)),
    heavy: Math.max(2, Math.round(w * 0.14)),
    gap: Math.max(1, Math.round(w * 0.06)),
  };
}

function rect(x: number, y: number, w: number, h: number, alpha = 1): GlyphShape {
  return { kind: 'rect', x, y, w, h, alpha };
}

/** Start of a stroke of thickness s centred on c, on whole pixels. */
function strokeStart(c: number, s: number): number {
  return Math.round(c - s / 2);
}

// ---- box drawing ------------------------------------------------------------------------------

function thickness(m: Metrics, style: ArmStyle): number {
  return style === 'heavy' ? m.heavy : m.light;
}

function boxShapes(m: Metrics, arms: BoxArms): GlyphShape[] {
  const out: GlyphShape[] = [];
  const { x, y, w, h, cx, cy, light: t, gap: g } = m;
  const midX = Math.round(cx);
  const midY = Math.round(cy);
  // Double strokes across an arm: the first at centre - g - t, the second 2g past its end.
  const doubleX = Math.round(cx - g - t);
  const doubleY = Math.round(cy - g - t);
  const second = t + 2 * g;

  if (arms.up === 'double')
    out.push(rect(doubleX, y, t, midY - y), rect(doubleX + second, y, t, midY - y));
  else if (arms.up !== 'none') {
    const s = thickness(m, arms.up);
    out.push(rect(strokeStart(cx, s), y, s, strokeStart(cy, s) + s - y));
  }
  if (arms.down === 'double') {
    out.push(rect(doubleX, midY, t, y + h - midY), rect(doubleX + second, midY, t, y + h - midY));
  } else if (arms.down !== 'none') {
    const s = thickness(m, arms.down);
    out.push(rect(strokeStart(cx, s), strokeStart(cy, s), s, y + h - strokeStart(cy, s)));
  }
  if (arms.left === 'double')
    out.push(rect(x, doubleY, midX - x, t), rect(x, doubleY + second, midX - x, t));
  else if (arms.left !== 'none') {
    const s = thickness(m, arms.left);
    out.push(rect(x, strokeStart(cy, s), strokeStart(cx, s) + s - x, s));
  }
  if (arms.right === 'double') {
    out.push(rect(midX, doubleY, x + w - midX, t), rect(midX, doubleY + second, x + w - midX, t));
  } else if (arms.right !== 'none') {
    const s = thickness(m, arms.right);
    out.push(rect(strokeStart(cx, s), strokeStart(cy, s), x + w - strokeStart(cx, s), s));
  }

  const verticalDouble = arms.up === 'double' || arms.down === 'double';
  const horizontalDouble = arms.left === 'double' || arms.right === 'double';
  const hasHorizontal = arms.left !== 'none' || arms.right !== 'none';
  const hasVertical = arms.up !== 'none' || arms.down !== 'none';
  const bar = 2 * g + 2 * t;
  if (verticalDouble && hasHorizontal) out.push(rect(doubleX, strokeStart(cy, t), bar, t));
  if (horizontalDouble && hasVertical) out.push(rect(strokeStart(cx, t), doubleY, t, bar));
  return out;
}

/** Centre line of a snapped light stroke, so curves and diagonals meet the straight lines. */
function lightCentre(c: number, t: number): number {
  return strokeStart(c, t) + t / 2;
}

function roundedCorner(m: Metrics, codePoint: number): GlyphShape {
  const { x, y, w, h, light: t } = m;
  const lx = lightCentre(m.cx, t);
  const ly = lightCentre(m.cy, t);
  const ends: Record<number, readonly [number, number, number, number]> = {
    0x256d: [lx, y + h, x + w, ly], // from the bottom to the right
    0x256e: [x, ly, lx, y + h], // from the left to the bottom
    0x256f: [lx, y, x, ly], // from the top to the left
    0x2570: [x + w, ly, lx, y], // from the right to the top
  };
  const [x0, y0, x1, y1] = ends[codePoint] as readonly [number, number, number, number];
  return { kind: 'curve', points: [x0, y0, lx, ly, x1, y1], width: t };
}

// Half lines U+2574..U+257F: [left, up, right, down] as '-', 'l' or 'h'.
const HALF_LINES = [
  'l---',
  '-l--',
  '--l-',
  '---l',
  'h---',
  '-h--',
  '--h-',
  '---h',
  'l-h-',
  '-l-h',
  'h-l-',
  '-h-l',
];

function halfLines(m: Metrics, codePoint: number): GlyphShape[] {
  const code = HALF_LINES[codePoint - 0x2574] as string;
  const { x, y, w, h, cx, cy } = m;
  const midX = Math.round(cx);
  const midY = Math.round(cy);
  const out: GlyphShape[] = [];
  const [left, up, right, down] = [...code].map((c) =>
    c === 'h' ? m.heavy : c === 'l' ? m.light : 0,
  );
  if (left) out.push(rect(x, strokeStart(cy, left), midX - x, left));
  if (up) out.push(rect(strokeStart(cx, up), y, up, midY - y));
  if (right) out.push(rect(midX, strokeStart(cy, right), x + w - midX, right));
  if (down) out.push(rect(strokeStart(cx, down), midY, down, y + h - midY));
  return out;
}

function boxDrawing(m: Metrics, codePoint: number): GlyphShape[] {
  const arms = boxArms(codePoint);
  if (arms) return boxShapes(m, arms);
  if (codePoint >= 0x256d && codePoint <= 0x2570) return [roundedCorner(m, codePoint)];
  const { x, y, w, h, light: t } = m;
  const rising: GlyphShape = { kind: 'line', points: [x, y + h, x + w, y], width: t, cap: 'butt' };
  const falling: GlyphShape = { kind: 'line', points: [x, y, x + w, y + h], width: t, cap: 'butt' };
  if (codePoint === 0x2571) return [rising];
  if (codePoint === 0x2572) return [falling];
  if (codePoint === 0x2573) return [rising, falling];
  return halfLines(m, codePoint);
}

// ---- block elements ---------------------------------------------------------------------------

/** Edge at a fraction of the cell, on whole pixels, measured from the cell's origin. */
function at(origin: number, size: number, fraction: number): number {
  return origin + Math.round(size * fraction);
}

function lowerEighths(m: Metrics, eighths: number): GlyphShape {
  const top = at(m.y, m.h, 1 - eighths / 8);
  return rect(m.x, top, m.w, m.y + m.h - top);
}

function leftEighths(m: Metrics, eighths: number): GlyphShape {
  return rect(m.x, m.y, at(m.x, m.w, eighths / 8) - m.x, m.h);
}

type Quadrant = 'upperLeft' | 'upperRight' | 'lowerLeft' | 'lowerRight';

function quadrants(m: Metrics, which: readonly Quadrant[]): GlyphShape[] {
  const midX = at(m.x, m.w, 0.5);
  const midY = at(m.y, m.h, 0.5);
  const right = m.x + m.w;
  const bottom = m.y + m.h;
  const boxes: Record<Quadrant, GlyphShape> = {
    upperLeft: rect(m.x, m.y, midX - m.x, midY - m.y),
    upperRight: rect(midX, m.y, right - midX, midY - m.y),
    lowerLeft: rect(m.x, midY, midX - m.x, bottom - midY),
    lowerRight: rect(midX, midY, right - midX, bottom - midY),
  };
  return which.map((q) => boxes[q]);
}

const QUADRANTS: Readonly<Record<number, readonly Quadrant[]>> = {
  0x2596: ['lowerLeft'],
  0x2597: ['lowerRight'],
  0x2598: ['upperLeft'],
  0x2599: ['upperLeft', 'lowerLeft', 'lowerRight'],
  0x259a: ['upperLeft', 'lowerRight'],
  0x259b: ['upperLeft', 'upperRight', 'lowerLeft'],
  0x259c: ['upperLeft', 'upperRight', 'lowerRight'],
  0x259d: ['upperRight'],
  0x259e: ['upperRight', 'lowerLeft'],
  0x259f: ['upperRight', 'lowerLeft', 'lowerRight'],
};

function blockElement(m: Metrics, codePoint: number): GlyphShape[] {
  const { x, y, w, h } = m;
  if (codePoint === 0x2580) return [rect(x, y, w, at(y, h, 0.5) - y)];
  if (codePoint >= 0x2581 && codePoint <= 0x2588) return [lowerEighths(m, codePoint - 0x2580)];
  if (codePoint >= 0x2589 && codePoint <= 0x258f) return [leftEighths(m, 0x2590 - codePoint)];
  if (codePoint === 0x2590) return [rect(at(x, w, 0.5), y, x + w - at(x, w, 0.5), h)];
  if (codePoint >= 0x2591 && codePoint <= 0x2593)
    return [rect(x, y, w, h, (codePoint - 0x2590) * 0.25)];
  if (codePoint === 0x2594) return [rect(x, y, w, at(y, h, 1 / 8) - y)];
  if (codePoint === 0x2595) return [rect(at(x, w, 7 / 8), y, x + w - at(x, w, 7 / 8), h)];
  return quadrants(m, QUADRANTS[codePoint] ?? []);
}

// ---- braille and powerline --------------------------------------------------------------------

// Dot positions by bit, in the standard braille numbering (dots 1-3 left, 4-6 right, 7 left, 8 right).
// prettier-ignore
const BRAILLE_DOTS: readonly (readonly [number, number])[] = [
  [0.3, 0.15], [0.3, 0.38], [0.3, 0.62], [0.7, 0.15], [0.7, 0.38], [0.7, 0.62], [0.3, 0.85], [0.7, 0.85],
];

function braille(m: Metrics, codePoint: number): GlyphShape[] {
  const bits = (codePoint - 0x2800) & 0xff;
  const r = Math.max(1, Math.round(Math.min(m.w, m.h) * 0.08));
  const out: GlyphShape[] = [];
  BRAILLE_DOTS.forEach(([fx, fy], bit) => {
    if (bits & (1 << bit)) out.push({ kind: 'dot', cx: m.x + fx * m.w, cy: m.y + fy * m.h, r });
  });
  return out;
}

function powerline(m: Metrics, codePoint: number): GlyphShape[] {
  const { x, y, w, h } = m;
  const right = x + w;
  const bottom = y + h;
  const middle = y + h / 2;
  const width = Math.max(1, Math.round(w * 0.1));
  switch (codePoint) {
    case 0xe0b0:
      return [{ kind: 'triangle', points: [x, y, x, bottom, right, middle] }];
    case 0xe0b1:
      return [{ kind: 'line', points: [x, y, right, middle, x, bottom], width, cap: 'butt' }];
    case 0xe0b2:
      return [{ kind: 'triangle', points: [right, y, right, bottom, x, middle] }];
    default:
      return [{ kind: 'line', points: [right, y, x, middle, right, bottom], width, cap: 'butt' }];
  }
}

/** The shapes of a drawn character in the cell (x, y, w, h), or null outside the drawn ranges. */
export function proceduralGlyphShapes(
  codePoint: number,
  x: number,
  y: number,
  w: number,
  h: number,
): GlyphShape[] | null {
  if (!isProceduralCodePoint(codePoint)) return null;
  const m = metrics(x, y, w, h);
  if (codePoint <= 0x257f) return boxDrawing(m, codePoint);
  if (codePoint <= 0x259f) return blockElement(m, codePoint);
  if (codePoint <= 0x28ff) return braille(m, codePoint);
  return powerline(m, codePoint);
}

/** The canvas calls the painter uses. */
export type ShapeContext = Pick<
  CanvasRenderingContext2D,
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'lineJoin'
  | 'fillRect'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'quadraticCurveTo'
  | 'arc'
  | 'closePath'
  | 'fill'
  | 'stroke'
>;

/**
 * Paints a drawn character in white into the cell (x, y, w, h) and returns true, or returns
 * false for a code point outside the drawn ranges. The cell is expected to be black already.
 */
export function drawProceduralGlyph(
  ctx: ShapeContext,
  codePoint: number,
  x: number,
  y: number,
  w: number,
  h: number,
): boolean {
  const shapes = proceduralGlyphShapes(codePoint, x, y, w, h);
  if (!shapes) return false;
  for (const shape of shapes) {
    switch (shape.kind) {
      case 'rect':
        ctx.fillStyle = shape.alpha >= 1 ? '#ffffff' : `rgba(255, 255, 255, ${shape.alpha})`;
        ctx.fillRect(shape.x, shape.y, shape.w, shape.h);
        break;
      case 'triangle': {
        const [x0, y0, x1, y1, x2, y2] = shape.points;
        ctx.fillStyle = '#ffffff';
        ctx.beginPath();
        ctx.moveTo(x0, y0);
        ctx.lineTo(x1, y1);
        ctx.lineTo(x2, y2);
        ctx.closePath();
        ctx.fill();
        break;
      }
      case 'dot':
        ctx.fillStyle = '#ffffff';
        ctx.beginPath();
        ctx.arc(shape.cx, shape.cy, shape.r, 0, Math.PI * 2);
        ctx.fill();
        break;
      case 'line': {
        const p = shape.points;
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = shape.width;
        ctx.lineCap = shape.cap;
        ctx.lineJoin = 'miter';
        ctx.beginPath();
        ctx.moveTo(p[0] as number, p[1] as number);
        for (let i = 2; i + 1 < p.length; i += 2) ctx.lineTo(p[i] as number, p[i + 1] as number);
        ctx.stroke();
        break;
      }
      case 'curve': {
        const [x0, y0, qx, qy, x1, y1] = shape.points;
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = shape.width;
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        ctx.beginPath();
        ctx.moveTo(x0, y0);
        ctx.quadraticCurveTo(qx, qy, x1, y1);
        ctx.stroke();
        break;
      }
    }
  }
  return true;
}
