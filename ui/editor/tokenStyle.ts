// Colours and attributes of the native lexers' token kinds, indexed into the theme's 16-colour
// palette so that every theme colours code its own way. A kind outside the table draws plain.

import {
  DEFAULT_ATTRS,
  DEFAULT_COLOR,
  type CellAttrs,
  type CellColor,
} from '../terminal/core/Cell';

export interface TokenStyle {
  readonly fg: CellColor;
  readonly attrs: CellAttrs;
}

const indexed = (index: number): CellColor => Object.freeze({ type: 'indexed', index });
const ITALIC: CellAttrs = Object.freeze({ ...DEFAULT_ATTRS, italic: true });
const BOLD: CellAttrs = Object.freeze({ ...DEFAULT_ATTRS, bold: true });
const plain = (fg: CellColor, attrs: CellAttrs = DEFAULT_ATTRS): TokenStyle =>
  Object.freeze({ fg, attrs });

/** By kind: none, keyword, string, number, comment, type, call, punctuation, constant, operator, heading. */
export const TOKEN_STYLES: readonly TokenStyle[] = Object.freeze([
  plain(DEFAULT_COLOR),
  plain(indexed(5)),
  plain(indexed(2)),
  plain(indexed(11)),
  plain(indexed(8), ITALIC),
  plain(indexed(6)),
  plain(indexed(4)),
  plain(DEFAULT_COLOR),
  plain(indexed(3)),
  plain(indexed(1)),
  plain(indexed(15), BOLD),
]);

export function tokenStyle(kind: number): TokenStyle {
  return TOKEN_STYLES[kind] ?? (TOKEN_STYLES[0] as TokenStyle);
}
