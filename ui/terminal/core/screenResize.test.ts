import { describe, expect, it } from 'vitest';
import { storageOf, testTerminal } from './testTerminal';

const CSI = '\x1b[';

describe('resize with a new column count', () => {
  it('re-wraps a long line and joins it again, keeping the cursor on its character', () => {
    const line = 'abcdefghij'.repeat(8);
    const t = testTerminal(4, 80).write(line, `${CSI}1;35H`);
    t.screen.resize(4, 40);
    expect(t.lines()).toEqual([line.slice(0, 40), line.slice(40), '', '']);
    expect(t.screen.isBufferRowWrapped(1)).toBe(true);
    expect(t.screen.cursor).toMatchObject({ row: 0, col: 34 });
    t.write(`${CSI}2;5H`);
    t.screen.resize(4, 80);
    expect(t.lines()).toEqual([line, '', '', '']);
    expect(t.screen.cursor).toMatchObject({ row: 0, col: 44 });
  });

  it('keeps the cursor row where it can and moves rows above into the scrollback', () => {
    const t = testTerminal(3, 6).write('123456\r\nabc');
    t.screen.resize(3, 3);
    expect(t.screen.getScrollbackText()).toBe('123456\nabc');
    expect(t.lines()).toEqual(['456', 'abc', '']);
    expect(t.screen.cursor).toMatchObject({ row: 1, col: 2 });
  });

  it('does not split a wide character across rows', () => {
    const t = testTerminal(2, 6).write('ab中文');
    t.screen.resize(2, 3);
    // "ab" ends one cell short so that 中 starts the next row; the cursor stays on 文.
    // Both rows keep their padding cell: the row after each continues it.
    expect([t.screen.getBufferRowText(0), t.screen.getBufferRowText(1)]).toEqual(['ab ', '中 ']);
    expect(t.lines()).toEqual(['文', '']);
    expect(t.screen.cursor).toMatchObject({ row: 0, col: 0 });
  });

  // Regression: re-wrapping kept the space left where a wide character had wrapped as a real
  // space, so widening showed a gap inside the line.
  it('joins a line again without the space left where a wide character wrapped', () => {
    const t = testTerminal(2, 5).write('abcd\u3042x');
    expect(t.lines()).toEqual(['abcd', '\u3042x']);
    t.screen.resize(2, 10);
    expect(t.lines()).toEqual(['abcd\u3042x', '']);
    const round = testTerminal(2, 6).write('ab\u4e2d\u6587');
    round.screen.resize(2, 3);
    round.screen.resize(2, 6);
    expect(round.lines()).toEqual(['ab\u4e2d\u6587', '']);
  });

  it('drops the selection and the scroll region; prompt marks stay on their rows', () => {
    const t = testTerminal(3, 10).write('\x1b]133;A\x07$ ', `${CSI}1;2r`);
    t.screen.selection = { startRow: 0, startCol: 0, endRow: 0, endCol: 1 };
    t.screen.resize(3, 8);
    expect([t.screen.promptMarkers, t.screen.selection, t.screen.scrollBottom]).toEqual([
      [{ row: 0, type: 'A' }],
      null,
      3,
    ]);
  });

  // Regression: a width change emptied the prompt-mark list, so a pane resized while a command
  // ran no longer counted as running, and its prompt was no longer recognised as one.
  it('keeps prompt marks on their text rows when the width changes, the same mark records', () => {
    const mark = (type: string) => `\x1b]133;${type}\x07`;
    const t = testTerminal(4, 10).write(
      `${mark('A')}$ echo 1234567890abc\r\n${mark('B')}${mark('C')}1234567890abc\r\n${mark('D;0')}${mark('A')}$ sleep 9\r\n${mark('B')}${mark('C')}`,
    );
    const before = [...t.screen.promptMarkers];
    const textOf = () =>
      t.screen.promptMarkers.map((m) => `${m.type}:${t.screen.getBufferRowText(m.row).trimEnd()}`);
    t.screen.resize(4, 20);
    expect(textOf()).toEqual([
      'A:$ echo 1234567890abc',
      'B:1234567890abc',
      'C:1234567890abc',
      'D:$ sleep 9',
      'A:$ sleep 9',
      'B:',
      'C:',
    ]);
    t.screen.resize(4, 6);
    expect(t.screen.promptMarkers.every((m, i) => m === before[i])).toBe(true);
    expect(t.screen.promptMarkers.at(-1)?.type).toBe('C');
    expect(t.screen.isAtPrompt()).toBe(false);
    expect(textOf().at(-1)).toBe('C:');
  });

  // Regression: shrinking both sizes counted the blank rows below the cursor as text that had
  // to fit, and pushed every line above the cursor into the scrollback.
  it('lets blank rows below the cursor go before text above it when both sizes shrink', () => {
    const t = testTerminal(31, 104).write('one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n$ ');
    t.screen.resize(24, 76);
    expect(t.lines().slice(0, 6)).toEqual(['one', 'two', 'three', 'four', 'five', '$']);
    expect(t.screen.scrollbackLength).toBe(0);
    expect(t.screen.cursor).toMatchObject({ row: 5, col: 2 });
  });

  it('moves more rows above the cursor into the scrollback when the text below would not fit', () => {
    const t = testTerminal(3, 4).write('abcd\r\nefgh\r\nijkl', `${CSI}2;1H`);
    t.screen.resize(3, 2);
    expect(t.lines()).toEqual(['ef', 'gh', 'ij']);
    // "kl" cannot be kept: the cursor's row is already the top row.
    expect([t.screen.scrollbackLength, t.screen.cursor.row]).toEqual([2, 0]);
  });
});

/** Small deterministic generator (mulberry32), so a failure can be replayed from its seed. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Text that never ends a line in a default blank (re-wrapping trims those, writing keeps
 * them) and sets no background (a row that output scrolls in takes the background set then).
 */
const LINE_PIECES = [
  'word',
  'a',
  ' b',
  '  cd',
  '\u3042',
  '\u4e2d\u6587',
  '\u{1F600}',
  'e\u0301',
  `${CSI}31mred${CSI}0m`,
  `${CSI}1;4mbold${CSI}0m`,
  '\x1b]8;;https://example.com/x\x07link\x1b]8;;\x07',
];

/** Every row from the top of the scrollback to the cursor's, as its words and wrap flag. */
function rowsToCursor(t: ReturnType<typeof testTerminal>): string[] {
  const s = t.screen;
  const out: string[] = [];
  for (let r = 0; r <= s.scrollbackLength + s.cursor.row; r++) {
    const line = s.getLine(r)!;
    let row = line.wrapped ? '+' : '|';
    for (let c = 0; c < line.trimmedLength(); c++)
      row += `${line.charAt(c)}${line.widthAt(c)}.${line.fgWord(c).toString(16)}.${line.bgWord(c).toString(16)}${line.urlAt(c)} `;
    out.push(row);
  }
  return out;
}

describe('re-wrapping against writing at the new width', () => {
  // Re-wrapping copies stretches of cells between rows and reuses old rows' storage; writing
  // the same lines at the new width is the plain path it must agree with.
  it.each(Array.from({ length: 40 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(seed);
    let text = '';
    const lineCount = 1 + Math.floor(next() * 60);
    for (let l = 0; l < lineCount; l++) {
      const pieces = Math.floor(next() * 30);
      for (let p = 0; p < pieces; p++)
        text += LINE_PIECES[Math.floor(next() * LINE_PIECES.length)] as string;
      text += '\r\n';
    }
    const rows = 2 + Math.floor(next() * 6);
    const widths = Array.from({ length: 4 }, () => 2 + Math.floor(next() * 40));
    const resized = testTerminal(rows, widths[0]!).write(text);
    for (const cols of widths.slice(1)) {
      resized.screen.resize(rows, cols);
      const written = testTerminal(rows, cols).write(text);
      expect(rowsToCursor(resized), `${widths.join(' -> ')} at ${cols}`).toEqual(
        rowsToCursor(written),
      );
    }
  });
});

describe('resize with a new row count', () => {
  it('brings scrollback rows back when growing and adds blank rows for the rest', () => {
    const t = testTerminal(3, 4).write('1\r\n2\r\n3\r\n4\r\n5');
    expect(t.screen.scrollbackLength).toBe(2);
    t.screen.resize(8, 4);
    expect(t.lines()).toEqual(['1', '2', '3', '4', '5', '', '', '']);
    expect([t.screen.scrollbackLength, t.screen.cursor.row]).toEqual([0, 4]);
  });

  it('removes rows below the cursor first when shrinking, then moves rows from the top', () => {
    const t = testTerminal(5, 4).write('a\r\nb\r\nc', `${CSI}5;1Hz${CSI}3;2H`);
    t.screen.resize(3, 4);
    expect(t.lines()).toEqual(['a', 'b', 'c']);
    t.screen.resize(2, 4);
    expect([t.lines(), t.screen.getScrollbackText(), t.screen.cursor.row]).toEqual([
      ['b', 'c'],
      'a\nb\nc',
      1,
    ]);
  });
});

describe('resize on the alternate screen', () => {
  // Regression: narrowing while the alternate screen was shown re-wrapped the parked main
  // screen's scrollback without trimming it to the limit (10,000 rows of 200 columns became
  // a million rows at 2 columns), until the next line of output.
  it('keeps the parked main screen within the scrollback limit', () => {
    const t = testTerminal(2, 10);
    t.screen.maxScrollback = 100;
    t.write('0123456789'.repeat(22), `${CSI}?1049h`);
    t.screen.resize(2, 2);
    expect(t.screen.parkedScrollbackLength).toBe(100);
    t.write(`${CSI}?1049l`);
    expect(t.screen.scrollbackLength).toBe(100);
    // The newest 100 rows of two columns, then the grid's two rows.
    expect(t.screen.getScrollbackText()).toBe('0123456789'.repeat(22).slice(16));
  });

  // Regression: narrowing cut a wide character at the new right edge and widening padded the
  // row with default cells, leaving its left half without a right half.
  it('gives a wide character cut by narrowing its right half back when widening', () => {
    const t = testTerminal(1, 4).write(`${CSI}?1049h`, 'ab\u3042');
    t.screen.resize(1, 3);
    t.screen.resize(1, 4);
    expect(t.screen.getVisibleGrid()[0]!.map((c) => `${c.char}${c.width}`)).toEqual([
      'a1',
      'b1',
      '\u30422',
      '0',
    ]);
  });

  it('cuts the shown grid and re-wraps the parked main screen', () => {
    const t = testTerminal(2, 6).write('abcdef', `${CSI}?1049h`, 'xyz123');
    t.screen.resize(2, 3);
    expect(t.lines()).toEqual(['xyz', '']);
    t.write(`${CSI}?1049l`);
    expect(t.screen.getScrollbackText()).toBe('abcdef');
  });
});

describe('re-wrapping a history at its limit, step after step', () => {
  // Each resize builds the new rows in the storage of the rows it replaces, the rows of
  // dropped lines included; a row handed out twice or left with old cells would show here.
  // Lines are at most 36 cells, so at 9 columns or more only the oldest line (cut by the
  // limit) can differ from a history that was never cut: its rows are left out.
  it.each(Array.from({ length: 12 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(seed);
    let text = '';
    for (let l = 0; l < 80; l++) {
      let line = '';
      while (line.length < 36 * next()) line += LINE_PIECES[Math.floor(next() * 4)] as string;
      text += line.slice(0, 36).trimEnd() + '\r\n';
    }
    const rows = 3;
    const limited = testTerminal(rows, 40).write(text);
    limited.screen.maxScrollback = 25;
    const whole = testTerminal(rows, 40).write(text);
    const widths = Array.from({ length: 8 }, () => 9 + Math.floor(next() * 32));
    for (const cols of widths) {
      limited.screen.resize(rows, cols);
      whole.screen.resize(rows, cols);
      const kept = rowsToCursor(limited);
      const cut = Math.ceil(36 / cols);
      expect(kept.slice(cut), `${widths.join(' -> ')} at ${cols}`).toEqual(
        rowsToCursor(whole).slice(-(kept.length - cut)),
      );
      const stored = new Set<unknown>();
      const s = limited.screen;
      for (let r = 0; r < s.scrollbackLength + s.rows; r++) {
        const line = s.getLine(r)!;
        expect(stored.has(line), `row ${r} appears twice`).toBe(false);
        stored.add(line);
        const stale = storageOf(line, line.used).some((word) => word !== 0);
        expect(stale, `row ${r} keeps old cells past its content`).toBe(false);
      }
    }
  });
});

describe('re-wrapping lines hundreds of rows long', () => {
  // The rows of such a line are views of its old rows' storage wherever their cells lie back
  // to back there. Output written after a re-wrap scrolls rows out and reuses their storage,
  // and a new row count moves viewed rows into the grid, where they are written: a view of a
  // stretch that another row also owns would show here as cells of the wrong line.
  it.each(Array.from({ length: 8 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(seed);
    const piece = (withLinks: boolean) =>
      LINE_PIECES[Math.floor(next() * (LINE_PIECES.length - (withLinks ? 0 : 1)))] as string;
    const longLine = (cells: number) => {
      // Links are kept per row, and a line with them is copied: some lines have one.
      const withLinks = next() < 0.3;
      let line = '';
      while (line.length < cells) line += piece(withLinks);
      return line.trimEnd() + '\r\n';
    };
    let rows = 2 + Math.floor(next() * 6);
    let cols = 8 + Math.floor(next() * 33);
    let text = longLine(4000 + next() * 8000) + longLine(200) + longLine(4000 + next() * 8000);
    const resized = testTerminal(rows, cols);
    resized.screen.maxScrollback = 100000;
    resized.write(text);
    const steps: string[] = [];
    for (let step = 0; step < 6; step++) {
      const change = next();
      if (change < 0.6) cols = 8 + Math.floor(next() * 33);
      if (change > 0.4) rows = 2 + Math.floor(next() * 6);
      resized.screen.resize(rows, cols);
      const more = next() < 0.5 ? longLine(next() * 600) : '';
      resized.write(more);
      text += more;
      steps.push(`${rows}x${cols}${more === '' ? '' : ' and output'}`);
      const written = testTerminal(rows, cols);
      written.screen.maxScrollback = 100000;
      written.write(text);
      expect(rowsToCursor(resized), steps.join(' -> ')).toEqual(rowsToCursor(written));
    }
  });
});

describe('dragging the width over a line hundreds of rows long', () => {
  // Rows of such a line that cannot view the old storage are copied; each copy used to get
  // storage of its own, so every step of a drag split the line's storage further, until
  // nearly every row was a stretch of its own and each resize copied most of the line. The
  // places where the scrollback rows stop lying back to back must stay few, however many
  // steps, and the rows must read as the line written at the final width.
  it.each([
    ['letters', () => 'x'],
    ['words, wide characters and clusters', (next: () => number) => piece(next)],
  ])('%s', (_name, pieceOf) => {
    const next = random(7);
    let text = '';
    while (text.length < 40 * 700) text += pieceOf(next);
    const rows = 6;
    const dragged = testTerminal(rows, 40);
    dragged.screen.maxScrollback = 100000;
    dragged.write(text);
    for (let sweep = 1; sweep <= 4; sweep++) {
      for (let cols = 39; cols >= 20; cols--) dragged.screen.resize(rows, cols);
      for (let cols = 21; cols <= 40; cols++) dragged.screen.resize(rows, cols);
      const s = dragged.screen;
      let breaks = 0;
      for (let r = 1; r < s.scrollbackLength; r++) {
        const above = s.getLine(r - 1)!;
        const row = s.getLine(r)!;
        // A row that ends in the padding left where a wide character went on to the next row
        // is copied on its own at every width (the padding is in no old storage).
        if (above.isWidePad(above.length - 1) || row.isWidePad(row.length - 1)) continue;
        const after = above.base + above.length * 3; // three words a cell
        if (row.data !== above.data || row.base !== after) breaks++;
      }
      expect(breaks, `after sweep ${sweep}`).toBeLessThan(s.scrollbackLength / 16);
    }
    const written = testTerminal(rows, 40);
    written.screen.maxScrollback = 100000;
    written.write(text);
    expect(rowsToCursor(dragged)).toEqual(rowsToCursor(written));
  });
});

describe('writing into rows re-cut from a line hundreds of rows long', () => {
  // Such rows lie back to back in one array, the old rows' storage, each owning only its own
  // cells there. A new row count brings some of them back into the grid, where writes that
  // reach a row's last cell (or shift cells along it) must change nothing of the rows around
  // it: an access that missed the row's first word would land in its neighbours' cells.
  it.each([
    ['text up to the last column', 'W'.repeat(30)],
    ['wide characters up to the last column', '\u4e2d'.repeat(15)],
    ['an erase of the row with a background colour', `${CSI}44m${CSI}2K${CSI}0m`],
    ['characters inserted at the start', `${CSI}3@`],
    ['characters deleted at the start', `${CSI}3P`],
  ])('%s', (_name, edit) => {
    const next = random(5);
    // No wide characters (a row ending in the padding one leaves is copied) and no links.
    const narrow = LINE_PIECES.filter(
      (p) => !p.includes('\x1b]8') && [...p].every((c) => c.codePointAt(0)! < 0x3000),
    );
    let text = '';
    while (text.length < 40 * 700) text += narrow[Math.floor(next() * narrow.length)] as string;
    const resized = testTerminal(6, 40);
    resized.screen.maxScrollback = 100000;
    resized.write(text);
    resized.screen.resize(6, 30);
    resized.screen.resize(30, 30);
    const s = resized.screen;
    const top = s.scrollbackLength;
    const backToBack = (r: number) => {
      const above = s.getLine(r - 1)!;
      const row = s.getLine(r)!;
      return row.data === above.data && row.base === above.base + above.length * 3;
    };
    // The ten rows brought back, and which of them share storage with both neighbours.
    const shared = Array.from({ length: 10 }, (_, r) => top + r).filter(
      (r) => backToBack(r) && backToBack(r + 1),
    );
    expect(shared.length).toBeGreaterThanOrEqual(8);
    const written = testTerminal(30, 30);
    written.screen.maxScrollback = 100000;
    written.write(text);
    for (const t of [resized, written]) {
      for (let row = 1; row <= 10; row++) t.write(`${CSI}${row};1H${edit}`);
      t.write(`${CSI}30;1H`);
    }
    expect(rowsToCursor(resized)).toEqual(rowsToCursor(written));
  });
});

/** A piece of text without a link (a line with links is copied, never viewed). */
function piece(next: () => number): string {
  return LINE_PIECES[Math.floor(next() * (LINE_PIECES.length - 1))] as string;
}
