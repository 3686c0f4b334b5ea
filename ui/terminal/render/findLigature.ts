// Operator ligatures: a short list of programming operators written in adjacent cells of the
// same style is drawn as one symbol across those cells. The renderer looks for them while it
// builds a frame; the cells themselves are never changed.

import type { Cell } from '../core/Cell';

export interface Ligature {
  /** The characters as written, one per cell. */
  readonly sequence: string;
  /** What is drawn across the cells. */
  readonly replacement: string;
  /** Number of cells covered. */
  readonly span: number;
}

// Longest first, in this order within a length.
const TABLE: readonly (readonly [string, string])[] = [
  ['!==', '≢'],
  ['===', '≣'],
  ['<<=', '⋘'],
  ['>>=', '⋙'],
  ['->>', '↠'],
  ['<=>', '⇔'],
  ['=>', '⇒'],
  ['->', '→'],
  ['<-', '←'],
  ['!=', '≠'],
  ['>=', '≥'],
  ['<=', '≤'],
];

export const LIGATURES: readonly Ligature[] = TABLE.map(([sequence, replacement]) =>
  Object.freeze({ sequence, replacement, span: sequence.length }),
);

/** Characters that may continue an operator; a ligature never starts or ends next to its own edge character of this set. */
const OPERATOR_CHARACTERS = new Set(['=', '<', '>', '!', '-', '+', '&', '|', ':']);

/** Candidates by first character, longest first. */
const BY_FIRST = new Map<string, Ligature[]>();
for (const ligature of LIGATURES) {
  const first = ligature.sequence[0] as string;
  BY_FIRST.set(first, [...(BY_FIRST.get(first) ?? []), ligature]);
}

/** First characters of the table by character code, for a cheap test on every cell of a frame. */
const STARTS = new Uint8Array(128);
for (const first of BY_FIRST.keys()) STARTS[first.charCodeAt(0)] = 1;

/** True when a cell's text can start a ligature; lets a frame skip most cells cheaply. */
export function mayStartLigature(char: string): boolean {
  return char.length === 1 && STARTS[char.charCodeAt(0)] === 1;
}

function sameStyle(a: Cell, b: Cell): boolean {
  if (a.attrs !== b.attrs) {
    const x = a.attrs;
    const y = b.attrs;
    if (
      x.bold !== y.bold ||
      x.italic !== y.italic ||
      x.underline !== y.underline ||
      x.strikethrough !== y.strikethrough ||
      x.inverse !== y.inverse ||
      x.dim !== y.dim ||
      x.url !== y.url
    ) {
      return false;
    }
  }
  return sameColor(a.fg, b.fg) && sameColor(a.bg, b.bg);
}

function sameColor(a: Cell['fg'], b: Cell['fg']): boolean {
  if (a === b) return true;
  if (a.type !== b.type) return false;
  if (a.type === 'indexed') return a.index === (b as typeof a).index;
  if (a.type === 'rgb') {
    const c = b as typeof a;
    return a.r === c.r && a.g === c.g && a.b === c.b;
  }
  return true;
}

function holds(cell: Cell | undefined, char: string): boolean {
  return cell !== undefined && cell.width === 1 && cell.char === char;
}

/** The ligature that starts at `column` of a row of cells, or null. */
export function findLigature(row: readonly Cell[], column: number): Ligature | null {
  const first = row[column];
  if (first === undefined || first.width !== 1) return null;
  const candidates = BY_FIRST.get(first.char);
  if (candidates === undefined) return null;
  for (const ligature of candidates) {
    const { sequence, span } = ligature;
    if (column + span > row.length) continue;
    let matches = true;
    for (let i = 1; i < span && matches; i++) {
      const cell = row[column + i];
      matches = holds(cell, sequence[i] as string) && sameStyle(first, cell as Cell);
    }
    if (!matches) continue;
    // Part of a longer operator: "===" inside "====", "->" inside "-->".
    const head = sequence[0] as string;
    const tail = sequence[span - 1] as string;
    if (OPERATOR_CHARACTERS.has(head) && holds(row[column - 1], head)) continue;
    if (OPERATOR_CHARACTERS.has(tail) && holds(row[column + span], tail)) continue;
    return ligature;
  }
  return null;
}
