// DEC special graphics (the character set designated as "0"): U+0060..U+007E shown as
// line-drawing and symbol characters, as on the VT100. Characters without a drawing
// stand for themselves.

const DRAWINGS: Readonly<Record<string, string>> = {
  '`': '◆',
  a: '▒',
  f: '°',
  g: '±',
  j: '┘',
  k: '┐',
  l: '┌',
  m: '└',
  n: '┼',
  o: '⎺',
  p: '⎻',
  q: '─',
  r: '⎼',
  s: '⎽',
  t: '├',
  u: '┤',
  v: '┴',
  w: '┬',
  x: '│',
  '~': '·',
};

export const LINE_DRAWING: ReadonlyMap<string, string> = new Map(Object.entries(DRAWINGS));

/** Code points for U+0060..U+007E under DEC special graphics, indexed by code point - 0x60. */
export const LINE_DRAWING_CODE_POINTS: readonly number[] = Array.from(
  { length: 0x7f - 0x60 },
  (_, i) => {
    const ch = String.fromCharCode(0x60 + i);
    return (LINE_DRAWING.get(ch) ?? ch).codePointAt(0) as number;
  },
);
