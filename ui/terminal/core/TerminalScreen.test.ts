import { describe, expect, it } from 'vitest';
import { storageOf, testTerminal } from './testTerminal';
import { MAX_CELL_CODE_POINTS } from './graphemes';
import { encodeUtf8 } from './utf8';

const CSI = '\x1b[';

describe('writing and wrapping', () => {
  it('keeps a wrap pending after the last column and wraps on the next character', () => {
    const t = testTerminal(3, 5).write('abcde');
    expect([t.screen.cursor.col, t.screen.wrapPending]).toEqual([4, true]);
    t.write('f');
    expect(t.lines()).toEqual(['abcde', 'f', '']);
    expect(t.screen.isBufferRowWrapped(1)).toBe(true);
    expect(t.screen.cursor).toMatchObject({ row: 1, col: 1 });
  });

  it('a CR or cursor movement cancels the pending wrap', () => {
    expect(testTerminal(2, 3).write('abc\rX').lines()).toEqual(['Xbc', '']);
    expect(testTerminal(2, 3).write(`abc${CSI}1GX`).lines()).toEqual(['Xbc', '']);
  });

  it('overwrites the last column when auto-wrap is off', () => {
    const t = testTerminal(2, 4).write(`${CSI}?7labcdefg`);
    expect(t.lines()).toEqual(['abcg', '']);
    expect(t.screen.wrapPending).toBe(false);
  });

  // Regression: with auto-wrap off, a mark after a character written in the last column went
  // to the cell before it when it came in a later batch, and joined it when it came along.
  it.each([
    ['a letter', `${CSI}?7labcde`, 'e'],
    ['a wide character', `${CSI}?7labcd\u3042`, '\u3042'],
  ])('attaches a mark to %s written in the last column with auto-wrap off', (_, text, last) => {
    const whole = testTerminal(1, 4).write(`${text}\u0301\r`);
    const split = testTerminal(1, 4).write(text, '\u0301\r');
    expect(split.screen.getLine(0)?.text()).toBe(whole.screen.getLine(0)?.text());
    expect(whole.screen.getLine(0)?.charAt(3)).toBe(`${last}\u0301`);
  });

  it('attaches a mark to the character before the cursor once a write leaves the edge', () => {
    // The wide character reaches the last column and the cursor stays on it; the letter
    // written over it then moves the cursor on.
    const text = `${CSI}?7labc\u3042e`;
    const whole = testTerminal(1, 5).write(`${text}\u0301\r`);
    const split = testTerminal(1, 5).write(text, '\u0301\r');
    expect([whole.lines(), split.lines()]).toEqual([['abce\u0301'], ['abce\u0301']]);
  });

  // Regression: a backspace that landed on the right half of a wide character moved one more
  // column, so a shell stepping back over a wide character (one backspace per column) went
  // two columns too far and redrew the line in the wrong place.
  it('moves a backspace exactly one column left, onto a wide character too', () => {
    expect(testTerminal(1, 6).write('a\u3042\b\bX').lines()).toEqual(['aX']);
  });

  it('gives the same screen through the ASCII fast path and byte by byte', () => {
    const text = 'the quick brown fox jumps over the lazy dog\r\n'.repeat(3);
    const whole = testTerminal(4, 10).write(text);
    const bytewise = testTerminal(4, 10).write(...text.split(''));
    expect(bytewise.lines()).toEqual(whole.lines());
    expect(bytewise.screen.serializeScreen()).toEqual(whole.screen.serializeScreen());
  });

  // Text in the default colours stores only the content word of cells the row has not used
  // yet; cells it has used must get their colour words back to the default.
  it.each([
    ['over coloured text', `${CSI}41mabcd${CSI}0m\rxy`, 'x.y.cBdB'],
    ['over an erase with a background', `${CSI}44m${CSI}K${CSI}0mxy`, 'x.y. B B'],
    ['past coloured text', `${CSI}42mab${CSI}0m${CSI}1;5Hxy`, 'aBbB . .x.y.'],
    ['inverse over coloured text', `${CSI}45mabc${CSI}0;7m\rx`, 'xIbBcB'],
  ])('gives text in the default colours its own colours %s', (_, input, cells) => {
    const line = testTerminal(2, 8).write(input).screen.getLine(0);
    let seen = '';
    for (let col = 0; col < cells.length / 2; col++) {
      const cell = line?.cellAt(col);
      const mark = cell?.attrs.inverse ? 'I' : cell?.bg.type === 'default' ? '.' : 'B';
      seen += `${cell?.char}${mark}`;
    }
    expect(seen).toBe(cells);
  });

  it('maps DEC special graphics in G0 and G1', () => {
    const t = testTerminal(1, 12).write('\x1b(0lqk\x1b(Bq\x1b)0\x0eqx\x0fq');
    expect(t.lines()).toEqual(['┌─┐q─│q']);
  });
});

describe('wide characters and clusters', () => {
  const cells = (t: ReturnType<typeof testTerminal>, row = 0) => {
    const rowCells = t.screen.getVisibleGrid()[row] ?? [];
    return rowCells.map((c) => `${c.char}${c.width}`).join('|');
  };

  it('stores a wide character as a left half and a continuation cell', () => {
    const t = testTerminal(1, 4).write('中a');
    expect(cells(t)).toBe('中2|0|a1| 1');
  });

  it('moves a wide character at the last column to the next row, leaving a space', () => {
    const t = testTerminal(2, 3).write('ab中');
    expect(t.lines()).toEqual(['ab', '中']);
    expect(t.screen.isBufferRowWrapped(1)).toBe(true);
  });

  it('blanks a wide character in the last column when auto-wrap is off', () => {
    const t = testTerminal(1, 3).write(`${CSI}?7lab中`);
    expect(t.screen.getLine(0)?.charAt(2)).toBe('中');
    expect(t.lines()).toEqual(['ab']);
  });

  it('repairs the other half of an overwritten wide character', () => {
    expect(cells(testTerminal(1, 4).write(`中${CSI}2Gx`))).toBe(' 1|x1| 1| 1');
    expect(cells(testTerminal(1, 4).write(`中${CSI}1Gx`))).toBe('x1| 1| 1| 1');
    expect(cells(testTerminal(1, 5).write(`a中${CSI}1G文`))).toBe('文2|0| 1| 1| 1');
    // Single code points that could begin a longer cluster: a lone emoji, a Thai letter.
    expect(cells(testTerminal(1, 6).write(`中中${CSI}2G\u{1F600}\r`))).toBe(
      ' 1|\u{1F600}2|0| 1| 1| 1',
    );
    expect(cells(testTerminal(1, 4).write(`中${CSI}1G\u0e01\r`))).toBe('\u0e011| 1| 1| 1');
  });

  it('attaches a combining mark to the previous cell, also at a pending wrap and after a wide character', () => {
    expect(testTerminal(1, 3).write('e\u0301x').lines()).toEqual(['e\u0301x']);
    expect(testTerminal(2, 3).write('abc', '\u0301\r').lines()).toEqual(['abc\u0301', '']);
    expect(cells(testTerminal(1, 4).write('中', '\u0301\r'))).toBe('中\u03012|0| 1| 1');
    // On a fresh row the mark joins the blank first cell, which then scrolls away with it.
    const fresh = testTerminal(1, 3).write('a\r\n', '\u0301\r\nb');
    expect(fresh.screen.getScrollbackText()).toBe('a\n \u0301\nb');
  });

  it('keeps an emoji written again one column before its copy, alone or with VS16', () => {
    for (const emoji of ['\u231A', '\u2764\uFE0F']) {
      const t = testTerminal(1, 6).write(` ${emoji}\r${emoji}\x1b[m`);
      expect([t.lines(), t.screen.cursor.col]).toEqual([[` ${t.screen.getLine(0)?.charAt(1)}`], 2]);
    }
  });

  // Characters that are clusters of their own are stored straight from their bytes, and the
  // marks after them join them when they come; clusters in between are segmented.
  it('gives the same cells at every split of text mixing characters of their own and clusters', () => {
    const text =
      '\u00e9\u4e2d\u0301x\u1100\uac00\u11a8\u00f1\u0301\u{1F600}ab\u3042\uff21' +
      '\u0915\u094d\u0937\u00fc\u2764\uFE0F\u00e0\u2500\u0302\u0303';
    const bytes = encodeUtf8(text);
    const grid = (t: ReturnType<typeof testTerminal>) => {
      t.parser.flushPendingPrintable();
      return [0, 1, 2, 3, 4].map((row) => cells(t, row));
    };
    const whole = grid(testTerminal(5, 5).write(bytes));
    expect(whole).toEqual([
      '\u00e91|\u4e2d\u03012|0|x1| 1',
      '\u1100\uac00\u11a82|0|\u00f1\u03011|\u{1F600}2|0',
      'a1|b1|\u30422|0| 1',
      '\uff212|0|\u0915\u094d\u09371|\u00fc1| 1',
      '\u2764\uFE0F2|0|\u00e01|\u2500\u0302\u03031| 1',
    ]);
    for (let at = 1; at < bytes.length; at++)
      expect(
        grid(testTerminal(5, 5).write(bytes.subarray(0, at), bytes.subarray(at))),
        `split at ${at}`,
      ).toEqual(whole);
  });

  it('shows emoji-presentation characters wide with VS16 and text-default ones narrow', () => {
    expect(cells(testTerminal(1, 4).write('\u231A!'))).toBe('\u231A\uFE0F2|0|!1| 1');
    expect(cells(testTerminal(1, 4).write('\u2764!'))).toBe('\u27641|!1| 1| 1');
    expect(cells(testTerminal(1, 4).write('\u2764', '\uFE0F!'))).toBe('\u2764\uFE0F2|0|!1| 1');
  });

  it('keeps emoji sequences in one cell', () => {
    const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
    const t = testTerminal(1, 8).write(`${family}\u{1F44D}\u{1F3FD}\u{1F1EF}\u{1F1F5}.`);
    expect(cells(t)).toBe(`${family}2|0|\u{1F44D}\u{1F3FD}2|0|\u{1F1EF}\u{1F1F5}1|.1| 1| 1`);
  });

  it('keeps cluster texts right after many distinct clusters have come and gone', () => {
    const t = testTerminal(2, 40);
    t.screen.maxScrollback = 10;
    const cluster = (i: number) => String.fromCodePoint(0x4e00 + (i >> 2), 0x0300 + (i & 3));
    let text = '';
    for (let i = 0; i < 70000; i++) text += cluster(i);
    t.write(text);
    t.parser.flushPendingPrintable();
    const last = t.screen
      .getVisibleGrid()[1]!
      .filter((c) => c.width === 2)
      .map((c) => c.char);
    expect(last.slice(-3)).toEqual([cluster(69997), cluster(69998), cluster(69999)]);
    expect(t.screen.getBufferRowText(0)).toBe(
      Array.from({ length: 20 }, (_, k) => cluster(69960 - 20 * 10 + k)).join(''),
    );
  }, 30000);

  // Regression: once cells had held about two million different clusters (14 MB of output),
  // compaction waited for a table that could no longer grow and every new cluster threw
  // "cluster table full: compact it first". Here the screen alone holds that many.
  it('keeps writing clusters after millions of different ones have been shown', () => {
    const t = testTerminal(2040, 1024);
    t.screen.maxScrollback = 0;
    // 55,552 different clusters, far more than the lookup cache keeps, 4 bytes each.
    let text = '';
    for (let base = 0xc0; base < 0x2b0; base++)
      for (let mark = 0x300; mark < 0x370; mark++) text += String.fromCodePoint(base, mark);
    const bytes = encodeUtf8(text);
    for (let written = 0; written < 2_200_000; written += bytes.length / 4)
      expect(() => t.parser.process(bytes)).not.toThrow();
    t.write('e\u0301\r\n\u{1F469}\u200D\u{1F4BB}\r');
    const row = t.screen.cursor.row;
    expect([t.screen.getLine(row - 1)?.charAt(0), t.screen.getLine(row)?.charAt(0)]).toEqual([
      'e\u0301',
      '\u{1F469}\u200D\u{1F4BB}',
    ]);
  });

  // Regression: a compaction in the middle of a run of text did not see the cells that run had
  // written to its row so far, and a cluster there came out as another one or as nothing.
  it('keeps the clusters a run of text wrote before a compaction in the same run', () => {
    const t = testTerminal(5, 200);
    t.screen.maxScrollback = 0;
    const mark = (k: number) => String.fromCodePoint(0x300 + (k % 112));
    const wrong: string[] = [];
    for (let round = 0; round < 300; round++) {
      // Each line: a cluster of its own at column 2, then 60 new ones, one batch each line.
      const first = `b${mark(round)}${mark(round >> 3)}`;
      let line = `\r\n\u4e2d${first}\u4e2d`;
      for (let k = 0; k < 60; k++)
        line += `a${mark(round * 60 + k)}${mark(Math.floor((round * 60 + k) / 112))}\u4e2d`;
      t.write(line);
      const cell = t.screen.getLine(t.screen.cursor.row)!.charAt(2);
      if (cell !== first) wrong.push(`line ${round}: ${JSON.stringify(cell)}`);
    }
    expect(wrong).toEqual([]);
  });

  // Regression: a long run of marks or joiners on one cell was rebuilt on every batch,
  // so e followed by a million U+0301 took ten seconds.
  it('keeps the first code points of an endless cluster, however it is split', () => {
    const runs: [string, string, string][] = [
      ['marks', 'e', '\u0301'],
      ['selectors', '\u2764', '\uFE0F'],
      ['joined emoji', '\u{1F44D}', '\u200D\u{1F44D}'],
      ['leading jamo', '\u1100', '\u1100'],
      ['zero-width spaces', 'a', '\u200B'],
    ];
    for (const [name, base, repeated] of runs) {
      const bytes = encodeUtf8(`${base}${repeated.repeat(200)}x`);
      const whole = testTerminal(1, 8).write(bytes);
      const cell = whole.screen.getLine(0)!.charAt(0);
      expect([...cell].length, name).toBeLessThanOrEqual(MAX_CELL_CODE_POINTS);
      expect(cell.startsWith(base + repeated.repeat(4)), name).toBe(true);
      for (const size of [1, 5, 64]) {
        const split = testTerminal(1, 8);
        for (let at = 0; at < bytes.length; at += size) split.write(bytes.subarray(at, at + size));
        expect(cells(split), `${name} in pieces of ${size}`).toBe(cells(whole));
      }
    }
  });

  it('keeps the same cells however the text is split', () => {
    const text =
      'cafe\u0301 \u4e2d \u{1F44D}\u{1F3FD} \u0915\u094D\u0937\u093F \u0E01\u0E33 \u2764\uFE0F \u1100\u1161 x';
    const bytes = encodeUtf8(text);
    const whole = testTerminal(2, 40).write(bytes, '\r');
    for (let at = 1; at < bytes.length; at++) {
      const split = testTerminal(2, 40).write(bytes.subarray(0, at), bytes.subarray(at), '\r');
      expect(cells(split), `split at ${at}`).toBe(cells(whole));
    }
  });
});

describe('erasing, inserting and deleting', () => {
  // Regression: inserting with the cursor on a wide character's right half cleared its left
  // half but moved the right half on alone; deleting moved a wide character cut in the last
  // column into the row without its right half.
  it('keeps no half of a wide character alone when inserting or deleting characters', () => {
    const cells = (t: ReturnType<typeof testTerminal>) =>
      t.screen
        .getLine(0)!
        .cells()
        .map((c) => `${c.char}${c.width}`)
        .join('|');
    expect(cells(testTerminal(1, 5).write(`a\u4e2d${CSI}3G${CSI}@`))).toBe('a1| 1| 1| 1| 1');
    expect(cells(testTerminal(1, 4).write(`${CSI}?7labc\u4e2d${CSI}1G${CSI}P`))).toBe(
      'b1|c1|\u4e2d2|0',
    );
  });

  const row = 'abcdefgh';
  it.each<[string, string, string]>([
    ['EL 0 from the cursor', `${CSI}4G${CSI}K`, 'abc'],
    ['EL 1 through the cursor', `${CSI}4G${CSI}1K`, '    efgh'],
    ['EL 2 the whole row', `${CSI}4G${CSI}2K`, ''],
    ['ECH', `${CSI}2G${CSI}3X`, 'a   efgh'],
    ['ECH past the edge', `${CSI}7G${CSI}99X`, 'abcdef'],
    ['DCH', `${CSI}2G${CSI}2P`, 'adefgh'],
    ['ICH', `${CSI}2G${CSI}2@`, 'a  bcdef'],
    ['insert mode pushes text right', `${CSI}2G${CSI}4hXY${CSI}4lZ`, 'aXYZcdef'],
  ])('%s', (_name, input, expected) => {
    expect(testTerminal(1, 8).write(row, input).lines()).toEqual([expected]);
  });

  it('erases with the current background', () => {
    const t = testTerminal(1, 4).write(`ab${CSI}44m${CSI}1G${CSI}K`);
    expect(t.screen.getVisibleGrid()[0]!.map((c) => c.bg)).toEqual(
      Array(4).fill({ type: 'indexed', index: 4 }),
    );
  });

  it('ICH clears a wide character pushed off the row', () => {
    const t = testTerminal(1, 4).write(`ab中${CSI}1G${CSI}@`);
    expect(t.lines()).toEqual([' ab']);
  });

  it.each<[string, string, string[]]>([
    ['ED 0 below the cursor', `${CSI}2;2H${CSI}J`, ['aaa', 'b', '']],
    ['ED 1 above the cursor', `${CSI}2;2H${CSI}1J`, ['', '  b', 'ccc']],
    ['ED 2 everything', `${CSI}2J`, ['', '', '']],
  ])('%s', (_name, input, expected) => {
    expect(testTerminal(3, 3).write('aaabbbccc', input).lines()).toEqual(expected);
  });

  it('ED 3 clears the screen and keeps the scrollback; clearScreen empties both', () => {
    const t = testTerminal(2, 3).write('1\r\n2\r\n3\r\n4');
    t.write(`${CSI}3J`);
    expect([t.lines(), t.screen.scrollbackLength]).toEqual([['', ''], 2]);
    t.screen.clearScreen();
    expect([t.lines(), t.screen.scrollbackLength, t.screen.cursor.row]).toEqual([['', ''], 0, 0]);
  });
});

describe('tabs', () => {
  it('moves to stops every 8 columns and stops before the last column', () => {
    const t = testTerminal(1, 20).write('a\tb\tc\td');
    expect(t.lines()).toEqual(['a       b       c  d']);
  });

  it('sets, clears and moves back through stops', () => {
    const t = testTerminal(1, 20).write(`${CSI}3G\x1bH${CSI}1G\tx${CSI}3g${CSI}1G\ty\t${CSI}Zz`);
    // x at the set stop; with every stop cleared a tab goes to the last column, back-tab to 0.
    expect(t.lines()).toEqual(['z x' + ' '.repeat(16) + 'y']);
  });
});

describe('scroll regions', () => {
  const five = () => testTerminal(5, 3).write('1\r\n2\r\n3\r\n4\r\n5');

  it('scrolls only the region on a line feed at its bottom, with no scrollback', () => {
    const t = five().write(`${CSI}2;4r${CSI}4;1H\nx`);
    expect(t.lines()).toEqual(['1', '3', '4', 'x', '5']);
    expect(t.screen.scrollbackLength).toBe(0);
  });

  it('a line feed below the region moves the cursor without scrolling', () => {
    const t = five().write(`${CSI}1;3r${CSI}4;1H\n\nx`);
    expect(t.lines()).toEqual(['1', '2', '3', '4', 'x']);
  });

  it.each<[string, string, string[]]>([
    ['IL inside the region', `${CSI}2;4r${CSI}3;1H${CSI}L`, ['1', '2', '', '3', '5']],
    ['DL inside the region', `${CSI}2;4r${CSI}2;1H${CSI}2M`, ['1', '4', '', '', '5']],
    [
      'IL outside the region does nothing',
      `${CSI}2;4r${CSI}5;1H${CSI}L`,
      ['1', '2', '3', '4', '5'],
    ],
    ['SU', `${CSI}2;4r${CSI}S`, ['1', '3', '4', '', '5']],
    ['SD', `${CSI}2;4r${CSI}2T`, ['1', '', '', '2', '5']],
    ['RI at the top of the region', `${CSI}2;4r${CSI}2;1H\x1bM`, ['1', '', '2', '3', '5']],
    ['RI elsewhere moves up', `${CSI}3;1H\x1bMx`, ['1', 'x', '3', '4', '5']],
    ['a huge SU empties the region', `${CSI}2;4r${CSI}9999S`, ['1', '', '', '', '5']],
  ])('%s', (_name, input, expected) => {
    expect(five().write(input).lines()).toEqual(expected);
  });

  it('edits rows correctly after the whole screen has scrolled', () => {
    const t = testTerminal(3, 3).write('1\r\n2\r\n3\r\n4');
    expect(t.write(`${CSI}2;1H${CSI}L`).lines()).toEqual(['2', '', '3']);
    expect(t.write(`${CSI}1;1H${CSI}M`).lines()).toEqual(['', '3', '']);
    expect(t.write(`${CSI}3;1Hx\n\ny`).lines()).toEqual(['x', '', ' y']);
  });

  it('ignores a region whose top is not above its bottom', () => {
    const t = five().write(`${CSI}2;4r${CSI}4;2r`);
    expect([t.screen.scrollTop, t.screen.scrollBottom]).toEqual([1, 4]);
  });

  it('counts CUP rows from the region top in origin mode', () => {
    const t = five().write(`${CSI}2;4r${CSI}?6h${CSI}1;2Hx${CSI}9;1Hy`);
    expect(t.lines()).toEqual(['1', '2x', '3', 'y', '5']);
  });
});

describe('alternate screen', () => {
  it.each(['47', '1047'])('mode %s shows an empty screen and brings the main one back', (mode) => {
    const t = testTerminal(2, 4).write('main', `${CSI}?${mode}h`);
    expect(t.lines()).toEqual(['', '']);
    t.write('alt', `${CSI}?${mode}l`);
    expect(t.lines()).toEqual(['main', '']);
  });

  it('1049 restores content, scrollback and the full cursor state, and turns mouse reporting off', () => {
    const t = testTerminal(2, 6).write('one\r\ntwo\r\nthree', `${CSI}1;31m`);
    const before = t.screen.serializeScreen();
    t.write(`${CSI}?1049h${CSI}0m${CSI}?1002h${CSI}?1006hvim stuff\r\n\r\n\r\n`);
    expect([t.screen.isAltScreen, t.screen.scrollbackLength, t.screen.mouseMode]).toEqual([
      true,
      0,
      1002,
    ]);
    t.write(`${CSI}?1049l`);
    expect(t.lines()).toEqual(['two', 'three']);
    expect(t.screen.scrollbackLength).toBe(1);
    expect(t.screen.serializeScreen()).toEqual(before);
    expect([t.screen.mouseMode, t.screen.mouseSgr]).toEqual([0, false]);
    t.write('!');
    expect(t.screen.getVisibleGrid()[1]![5]!.fg).toEqual({ type: 'indexed', index: 1 });
  });

  it('does not nest', () => {
    const t = testTerminal(1, 4).write(`a${CSI}?1049h${CSI}?1049hb${CSI}?1049l`);
    expect(t.lines()).toEqual(['a']);
    t.write(`${CSI}?1049l`);
    expect(t.lines()).toEqual(['a']);
  });
});

describe('scrollback', () => {
  it('stores rows without trailing blanks, oldest first', () => {
    const t = testTerminal(2, 5).write('a\r\nbb\r\nccc\r\n');
    expect([0, 1, 2].map((r) => t.screen.getBufferRow(r)?.length)).toEqual([1, 2, 5]);
    expect(t.screen.getScrollbackText()).toBe('a\nbb\nccc');
  });

  // Rows enter the scrollback as copies of their cells, unless the scrollback is short enough
  // to keep its rows whole.
  it.each([
    [8, 'whole rows'],
    [40, 'whole rows'],
    [40, 'copies'],
  ])(
    'drops the oldest row at the limit and moves marks, selection and view with the text (%i columns, %s)',
    (cols, kept) => {
      const t = testTerminal(2, cols);
      t.screen.maxScrollback = 1000;
      if (kept === 'copies') t.screen.wholeRowScrollbackCells = 0;
      t.write('\x1b]133;A\x07first\r\n', '\x1b]133;A\x07second\r\n');
      for (let i = 0; i < 999; i++) t.write(`line ${i}\r\n`);
      expect(t.screen.scrollbackLength).toBe(1000);
      expect(t.screen.promptMarkers.map((m) => m.row)).toEqual([0, 1]);
      t.screen.scrollViewport(10);
      t.screen.selection = { startRow: 1, startCol: 0, endRow: 1, endCol: 5 };
      const shown = t.lines();
      t.write('one more\r\n');
      expect(t.screen.scrollbackLength).toBe(1000);
      expect(t.screen.promptMarkers).toEqual([{ row: 0, type: 'A' }]);
      expect(t.screen.getSelectedText()).toBe('second');
      expect(t.lines()).toEqual(shown);
      expect(t.screen.getBufferRowText(0)).toBe('second');
      // A view at the oldest row stays there (it cannot follow a row that is gone).
      t.screen.scrollViewportPixels(1e9, 20);
      t.write('last\r\n');
      expect([t.screen.viewportOffset, t.screen.viewportPixelOffset]).toEqual([1000, 0]);
      expect(t.lines()).toEqual(['line 0', 'line 1']);
    },
  );

  it('keeps no row with a limit of 0, while marks and selection still move with the text', () => {
    const t = testTerminal(3, 8);
    t.screen.maxScrollback = 0;
    t.write('\x1b]133;A\x07first\r\n', '\x1b]133;A\x07second\r\nthird');
    // A coloured row leaves; its storage comes back as a fresh bottom row.
    t.write(`\r\n\x1b[41m${'x'.repeat(8)}\x1b[m\r\nfourth\r\nfifth\r\nsixth`);
    expect(t.screen.scrollbackLength).toBe(0);
    expect(t.lines()).toEqual(['fourth', 'fifth', 'sixth']);
    expect(t.screen.getLine(2)?.cellAt(7).bg).toEqual({ type: 'default' });
    expect(t.screen.promptMarkers).toEqual([]);
    t.screen.selection = { startRow: 2, startCol: 0, endRow: 2, endCol: 4 };
    t.write('\x1b]133;A\x07\r\nseventh');
    expect(t.screen.getSelectedText()).toBe('sixth');
    expect(t.screen.promptMarkers).toEqual([{ row: 1, type: 'A' }]);
  });

  it('keeps trailing spaces of a row that a wrapped row continues', () => {
    const t = testTerminal(1, 4).write('ab  cd');
    expect(t.screen.getScrollbackText()).toBe('ab  cd');
    // The same where a full scrollback keeps copies of its rows.
    const wide = testTerminal(1, 40);
    wide.screen.maxScrollback = 2;
    wide.write('1\r\n2\r\n3\r\n', `ab${' '.repeat(38)}cd`);
    expect(wide.screen.getScrollbackText()).toBe(`3\nab${' '.repeat(38)}cd`);
  });

  // A full scrollback keeps copies of its rows in storage that the rows it lets go of held
  // before, or, when short, takes rows whole and makes the one it lets go of the new bottom
  // row; an unlimited one never lets a row go, so its storage is never written twice.
  it.each(['copies', 'whole rows'])(
    'keeps the same rows when it reuses the storage of the rows it drops (%s)',
    (kept) => {
      const pieces = [
        '1234',
        'x',
        'path/to/some/file.txt',
        '\u3042\u4e2d',
        `${CSI}31mred${CSI}0m`,
        '\x1b]8;;https://example.com\x07link\x1b]8;;\x07',
        'e\u0301',
        `${CSI}44mbg${CSI}0m`,
        // A background left on for the line feeds after it (new rows take it).
        `${CSI}42mon`,
        `${CSI}0m`,
        // A wide character in the last column wraps and leaves padding there; the row it went
        // to is erased, so the padding is trimmed off a short row yet still in its storage.
        `${CSI}30G\u4e2d${CSI}2K`,
        '\x1b]133;A\x07',
        // Spaces up to the last column, then a wrap: the row keeps them, being continued.
        `${CSI}20G${' '.repeat(11)}z`,
      ];
      let seed = 7;
      const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
      let text = '';
      for (let line = 0; line < 2000; line++) {
        const count = Math.floor(next() * 8);
        for (let p = 0; p < count; p++) text += pieces[Math.floor(next() * pieces.length)];
        text += '\r\n';
      }
      const rowsOf = (t: ReturnType<typeof testTerminal>, from: number) => {
        const rows: string[] = [];
        for (let r = from; r < t.screen.scrollbackLength + t.screen.rows; r++) {
          const line = t.screen.getLine(r)!;
          // Storage past `used` must hold default cells: clearing and trimming rely on it.
          const stale = storageOf(line, line.used).some((word) => word !== 0);
          rows.push(`${line.wrapped}${stale ? ' stale' : ''}${JSON.stringify(line.cells())}`);
        }
        return rows;
      };
      const limited = testTerminal(3, 30);
      limited.screen.maxScrollback = 50;
      if (kept === 'copies') limited.screen.wholeRowScrollbackCells = 0;
      const unlimited = testTerminal(3, 30);
      unlimited.screen.maxScrollback = 1e6;
      const last = text.length - 400;
      for (let at = 0; at < text.length; at += 997) {
        // A selection made near the end moves up with the rows under it.
        if (at <= last && at + 997 > last)
          for (const t of [limited, unlimited]) {
            const row = t.screen.scrollbackLength + 1;
            t.screen.selection = { startRow: row, startCol: 2, endRow: row + 1, endCol: 5 };
          }
        limited.write(text.slice(at, at + 997));
        unlimited.write(text.slice(at, at + 997));
      }
      const dropped = unlimited.screen.scrollbackLength - 50;
      expect(rowsOf(limited, 0)).toEqual(rowsOf(unlimited, dropped));
      const { selection } = unlimited.screen;
      expect(selection).not.toBeNull();
      expect(limited.screen.selection).toEqual({
        ...selection,
        startRow: selection!.startRow - dropped,
        endRow: selection!.endRow - dropped,
      });
      const marks = unlimited.screen.promptMarkers
        .map((m) => ({ ...m, row: m.row - dropped }))
        .filter((m) => m.row >= 0);
      expect(marks.length).toBeGreaterThan(5);
      expect(limited.screen.promptMarkers).toEqual(marks);
    },
  );

  // A short row is copied into the scrollback and its own storage cleared for the new bottom
  // row. The padding a wrapped wide character leaves in the last column is trimmed off the
  // copy once its continuation row is erased, yet it is a word of its own in storage: left
  // there, it would come back as a stray cell once the row is reused.
  it('clears every cell of a row whose short copy entered the scrollback', () => {
    // Narrowed, the rows keep storage for 60 cells, so a full 30-column row is a short one.
    const t = testTerminal(2, 60);
    t.screen.maxScrollback = 4;
    t.screen.wholeRowScrollbackCells = 0;
    t.screen.resize(2, 30);
    const line = `${'x'.repeat(29)}\u4e2d${CSI}2K\r\n`;
    t.write(line.repeat(6));
    for (let r = 0; r < t.screen.scrollbackLength + t.screen.rows; r++) {
      const row = t.screen.getLine(r)!;
      expect(storageOf(row, row.used).every((w) => w === 0)).toBe(true);
    }
    // Each line is the row of x's and the erased row the wide character went to.
    const x = 'x'.repeat(29);
    expect(t.screen.getScrollbackText().split('\n')).toEqual(['', x, '', x]);
  });

  it("scrolls a short scrollback through the same rows, and keeps a long one's short rows as copies", () => {
    const lines = Array.from({ length: 300 }, (_, i) => `${'ab'.repeat(i % 7)}\u4e2d${i}\r\n`);
    const short = testTerminal(4, 80);
    short.screen.maxScrollback = 100;
    const long = testTerminal(4, 80);
    long.screen.maxScrollback = 100;
    long.screen.wholeRowScrollbackCells = 0;
    const rows = (t: ReturnType<typeof testTerminal>) =>
      Array.from({ length: t.screen.scrollbackLength + t.screen.rows }, (_, r) =>
        t.screen.getLine(r)!,
      );
    short.write(lines.slice(0, 150).join(''));
    long.write(lines.slice(0, 150).join(''));
    // A row's storage is its array and the place of its first word there.
    const storage = new Map<Uint32Array, Set<number>>();
    for (const row of rows(short))
      storage.set(row.data, (storage.get(row.data) ?? new Set<number>()).add(row.base));
    short.write(lines.slice(150).join(''));
    long.write(lines.slice(150).join(''));
    // No row was made or let go of once the scrollback was full, and what it holds is the same.
    expect(rows(short).filter((row) => storage.get(row.data)?.has(row.base) !== true)).toEqual([]);
    expect(rows(short).every((row) => row.capacity === 80)).toBe(true);
    expect(short.screen.getScrollbackText()).toBe(long.screen.getScrollbackText());
    expect(short.lines()).toEqual(long.lines());
    // The copies hold little more than their cells.
    expect(
      Math.max(
        ...rows(long)
          .slice(0, 100)
          .map((row) => row.capacity),
      ),
    ).toBeLessThan(40);
  });

  // Copies are written one after the other into storage that rows let go of held before. Rows
  // a resize brings back to the screen get storage of their own; moved below a scroll region
  // at the top, they stay on the screen while the history above them turns over many times.
  it('keeps the cells of rows brought back to the screen while the history turns over', () => {
    const t = testTerminal(4, 30);
    t.screen.maxScrollback = 20;
    t.screen.wholeRowScrollbackCells = 0;
    const full = (n: number) => String.fromCharCode(0x41 + (n % 26)).repeat(30);
    for (let n = 0; n < 40; n++) t.write(`${full(n)}\r\n`);
    t.screen.resize(8, 30);
    const back = t.lines().slice(0, 4);
    expect(back).toEqual([full(33), full(34), full(35), full(36)]);
    // They no longer hold storage where the scrollback's rows are.
    const held = new Set<Uint32Array>();
    for (let r = 0; r < t.screen.scrollbackLength; r++) held.add(t.screen.getLine(r)!.data);
    const grid = Array.from({ length: 8 }, (_, r) =>
      t.screen.getLine(t.screen.scrollbackLength + r)!,
    );
    expect(grid.filter((row) => held.has(row.data))).toEqual([]);
    // The four rows move down to rows 5-8; rows 1-4 scroll.
    t.write(`${CSI}H${CSI}4L${CSI}1;4r${CSI}4;1H`);
    for (let n = 0; n < 5000; n++) t.write(`\r\n${n}`);
    expect(t.lines().slice(4)).toEqual(back);
    const rows = [18, 19].map((r) => t.screen.getBufferRowText(r));
    expect([t.screen.scrollbackLength, ...rows, ...t.lines().slice(0, 4)]).toEqual([
      20,
      '4994',
      '4995',
      '4996',
      '4997',
      '4998',
      '4999',
    ]);
  });

  // Storage a full scrollback's rows held is written again once they have all left: writing
  // on for many times the limit uses a few pieces of storage over and over.
  it('reuses the storage of the rows it lets go of', () => {
    const t = testTerminal(2, 120);
    t.screen.maxScrollback = 300;
    t.screen.wholeRowScrollbackCells = 0;
    const arrays = new Set<Uint32Array>();
    for (let n = 0; n < 20000; n++) {
      t.write(`${'x'.repeat(100)} ${n}\r\n`);
      if (n % 100 === 0) arrays.add(t.screen.getLine(0)!.data);
    }
    // 300 rows of 105 cells are 94,500 words; 20,000 such rows are 6.3 million words.
    expect(arrays.size).toBeLessThanOrEqual(5);
  });

  it('lowering the limit trims at once', () => {
    const t = testTerminal(1, 4).write('1\r\n2\r\n3\r\n4');
    t.screen.maxScrollback = 1;
    expect(t.screen.getScrollbackText()).toBe('3\n4');
  });
});
