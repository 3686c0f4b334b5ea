// Arms of the box-drawing characters (Unicode block U+2500..U+257F) that are made of straight
// lines meeting at the cell's centre. Each entry gives the style of the up, right, down and left
// arm as one letter: '-' none, 'l' light, 'h' heavy, 'd' double, following the character names
// (U+250D is "down light and right heavy"). Dashed lines are entered as solid lines of the same
// weight and direction, so they join their solid neighbours.

export type ArmStyle = 'none' | 'light' | 'heavy' | 'double';

export interface BoxArms {
  up: ArmStyle;
  right: ArmStyle;
  down: ArmStyle;
  left: ArmStyle;
}

// U+2500..U+254F, then U+2550..U+256C. The double-dash lines U+254C..U+254F are solid too.
// prettier-ignore
const FIRST_BLOCK = [
  '-l-l', '-h-h', 'l-l-', 'h-h-', '-l-l', '-h-h', 'l-l-', 'h-h-', // 2500
  '-l-l', '-h-h', 'l-l-', 'h-h-', '-ll-', '-hl-', '-lh-', '-hh-', // 2508
  '--ll', '--lh', '--hl', '--hh', 'll--', 'lh--', 'hl--', 'hh--', // 2510
  'l--l', 'l--h', 'h--l', 'h--h', 'lll-', 'lhl-', 'hll-', 'llh-', // 2518
  'hlh-', 'hhl-', 'lhh-', 'hhh-', 'l-ll', 'l-lh', 'h-ll', 'l-hl', // 2520
  'h-hl', 'h-lh', 'l-hh', 'h-hh', '-lll', '-llh', '-hll', '-hlh', // 2528
  '-lhl', '-lhh', '-hhl', '-hhh', 'll-l', 'll-h', 'lh-l', 'lh-h', // 2530
  'hl-l', 'hl-h', 'hh-l', 'hh-h', 'llll', 'lllh', 'lhll', 'lhlh', // 2538
  'hlll', 'llhl', 'hlhl', 'hllh', 'hhll', 'llhh', 'lhhl', 'hhlh', // 2540
  'lhhh', 'hlhh', 'hhhl', 'hhhh', '-l-l', '-h-h', 'l-l-', 'h-h-', // 2548
];

// prettier-ignore
const DOUBLE_BLOCK = [
  '-d-d', 'd-d-', '-dl-', '-ld-', '-dd-', '--ld', '--dl', '--dd', // 2550
  'ld--', 'dl--', 'dd--', 'l--d', 'd--l', 'd--d', 'ldl-', 'dld-', // 2558
  'ddd-', 'l-ld', 'd-dl', 'd-dd', '-dld', '-ldl', '-ddd', 'ld-d', // 2560
  'dl-l', 'dd-d', 'ldld', 'dldl', 'dddd', //                         2568
];

const STYLE_BY_LETTER: Readonly<Record<string, ArmStyle>> = {
  '-': 'none',
  l: 'light',
  h: 'heavy',
  d: 'double',
};

function parse(code: string): BoxArms {
  const [up, right, down, left] = [...code].map(
    (letter) => STYLE_BY_LETTER[letter] ?? 'none',
  ) as ArmStyle[];
  return { up: up ?? 'none', right: right ?? 'none', down: down ?? 'none', left: left ?? 'none' };
}

const TABLE = new Map<number, BoxArms>();
FIRST_BLOCK.forEach((code, i) => TABLE.set(0x2500 + i, parse(code)));
DOUBLE_BLOCK.forEach((code, i) => TABLE.set(0x2550 + i, parse(code)));

/** The arms of a line-drawing character, or undefined for one drawn another way (or not at all). */
export function boxArms(codePoint: number): BoxArms | undefined {
  return TABLE.get(codePoint);
}
