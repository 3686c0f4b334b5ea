// Random input: the parser never throws, the cursor stays in the grid, and the same bytes
// split differently give the same screen.

import { describe, expect, it } from 'vitest';
import { testTerminal } from './testTerminal';
import { splitGraphemes } from './graphemes';
import { encodeUtf8 } from './utf8';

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

/** Pieces that make the random stream hit real sequences, not only noise. */
const PIECES = [
  '\x1b[',
  '\x1b]',
  '\x1bP',
  '\x1b',
  '\x07',
  '\x1b\\',
  ';',
  ':',
  '?',
  '>',
  '1',
  '0',
  '25',
  '1049',
  'h',
  'l',
  'm',
  'H',
  'J',
  'K',
  'L',
  'M',
  'P',
  '@',
  'S',
  'T',
  'X',
  'r',
  's',
  'u',
  'b',
  ' q',
  '!p',
  '\r',
  '\n',
  '\t',
  '\b',
  '\x0e',
  '\x0f',
  '\x1b(0',
  '\x1b(B',
  '\x1bM',
  '\x1bD',
  '\x1bE',
  '\x1b7',
  '\x1b8',
  '\x1bc',
  '133;A',
  '8;;http://x',
  'abc',
  'wxyz',
  '\u4e2d',
  '\u00e9',
  'e\u0301',
  '\u2764',
  '\uFE0F',
  '\u200D',
  '\u{1F44D}',
  '\u{1F3FD}',
  '\u{1F1EF}',
  '\u0915\u094D',
  '\u0E33',
  '\u1100',
  '\u231A',
  // Marks and zero-width code points that join the cell before them, which REP repeats.
  '\u0301',
  '\u200B',
  '\u1161',
  '\x1b[b',
  '\x1b[3b',
].map(encodeUtf8);

function randomBytes(next: () => number, length: number): Uint8Array {
  const out: number[] = [];
  while (out.length < length) {
    if (next() < 0.3) out.push(Math.floor(next() * 256));
    else out.push(...(PIECES[Math.floor(next() * PIECES.length)] as Uint8Array));
  }
  return Uint8Array.from(out);
}

function randomSplit(next: () => number, bytes: Uint8Array): Uint8Array[] {
  const parts: Uint8Array[] = [];
  let at = 0;
  while (at < bytes.length) {
    const size = 1 + Math.floor(next() * 40);
    parts.push(bytes.subarray(at, at + size));
    at += size;
  }
  return parts;
}

/** Everything a reader can see, with the clock fixed so no time-out differs. */
function snapshot(t: ReturnType<typeof testTerminal>) {
  const s = t.screen;
  const buffer = Array.from({ length: s.bufferLength }, (_, row) => s.getBufferRow(row));
  return {
    buffer,
    cursor: { ...s.cursor },
    wrap: s.wrapPending,
    title: s.title,
    marks: s.promptMarkers,
    replies: t.replies,
    alt: s.isAltScreen,
  };
}

describe('random input', () => {
  it.each(Array.from({ length: 40 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(seed);
    const bytes = randomBytes(next, 3000);
    const rows = 2 + Math.floor(next() * 8);
    const cols = 2 + Math.floor(next() * 30);
    const whole = testTerminal(rows, cols, { now: () => 0 });
    whole.screen.maxScrollback = 50;
    const pieces = testTerminal(rows, cols, { now: () => 0 });
    pieces.screen.maxScrollback = 50;
    for (const part of randomSplit(next, bytes)) {
      expect(() => pieces.write(part)).not.toThrow();
      const { row, col } = pieces.screen.cursor;
      expect(
        row >= 0 && row < rows && col >= 0 && col < cols,
        `cursor ${row},${col} in ${rows}x${cols}`,
      ).toBe(true);
    }
    whole.write(bytes);
    whole.parser.flushPendingPrintable();
    pieces.parser.flushPendingPrintable();
    expect(snapshot(pieces)).toEqual(snapshot(whole));
  });
});

/** Auto-wrap switched off and on again, and wide text to meet the right edge with. */
const EDGE_PIECES = [
  '\x1b[?7l',
  '\x1b[?7h',
  '\x1b[?1049h',
  '\x1b[?1049l',
  '\u3042\u3044',
  '\u{1F600}',
]
  .map(encodeUtf8)
  .concat(PIECES);

type Operation =
  { kind: 'write'; bytes: Uint8Array } | { kind: 'resize'; rows: number; cols: number };

function randomOperations(next: () => number, count: number): Operation[] {
  const out: Operation[] = [];
  for (let i = 0; i < count; i++) {
    if (next() < 0.25) {
      out.push({
        kind: 'resize',
        rows: 1 + Math.floor(next() * 8),
        cols: 1 + Math.floor(next() * 24),
      });
      continue;
    }
    const parts: number[] = [];
    const length = 1 + Math.floor(next() * 120);
    while (parts.length < length) {
      if (next() < 0.2) parts.push(Math.floor(next() * 256));
      else parts.push(...(EDGE_PIECES[Math.floor(next() * EDGE_PIECES.length)] as Uint8Array));
    }
    out.push({ kind: 'write', bytes: Uint8Array.from(parts) });
  }
  return out;
}

/** Limits and cell invariants that hold after every operation. */
function checkInvariants(t: ReturnType<typeof testTerminal>, limit: number, step: string): void {
  const s = t.screen;
  expect(s.scrollbackLength, `scrollback after ${step}`).toBeLessThanOrEqual(limit);
  expect(s.parkedScrollbackLength, `parked scrollback after ${step}`).toBeLessThanOrEqual(limit);
  const { row, col } = s.cursor;
  expect(row >= 0 && row < s.rows && col >= 0 && col < s.cols, `cursor after ${step}`).toBe(true);
  for (let r = 0; r < s.rows; r++) {
    const line = s.getLine(s.scrollbackLength + r)!;
    expect(line.length, `row ${r} length after ${step}`).toBe(s.cols);
    for (let c = 0; c < s.cols; c++) {
      const width = line.widthAt(c);
      // A wide character has its right half beside it (unless cut by the right edge), and a
      // right half never stands alone.
      if (width === 2 && c + 1 < s.cols)
        expect(line.widthAt(c + 1), `right half at ${r},${c + 1} after ${step}`).toBe(0);
      if (width === 0)
        expect(c > 0 && line.widthAt(c - 1) === 2, `left half at ${r},${c - 1} after ${step}`).toBe(
          true,
        );
    }
  }
}

describe('random output, resizes and auto-wrap', () => {
  // Each seed runs twice: with both screens keeping scrollback rows whole, and with the one
  // written in pieces keeping copies (the same screen either way).
  it.each(
    Array.from({ length: 30 }, (_, i) => i + 1).flatMap((seed) => [
      [seed, 'whole rows'] as const,
      [seed, 'copies'] as const,
    ]),
  )('seed %i, %s', (seed, kept) => {
    const next = random(1000 + seed);
    const limit = 1 + Math.floor(next() * 20);
    const operations = randomOperations(next, 60);
    const whole = testTerminal(4, 10, { now: () => 0 });
    const pieces = testTerminal(4, 10, { now: () => 0 });
    whole.screen.maxScrollback = limit;
    pieces.screen.maxScrollback = limit;
    if (kept === 'copies') pieces.screen.wholeRowScrollbackCells = 0;
    operations.forEach((op, index) => {
      const step = `operation ${index} (${op.kind})`;
      if (op.kind === 'resize') {
        // A resize comes while output pauses, when the output client has written any held
        // cluster; one held across it would land after it in one screen and before in the other.
        whole.parser.flushPendingPrintable();
        pieces.parser.flushPendingPrintable();
        whole.screen.resize(op.rows, op.cols);
        pieces.screen.resize(op.rows, op.cols);
      } else {
        expect(() => whole.write(op.bytes)).not.toThrow();
        for (const part of randomSplit(next, op.bytes)) pieces.write(part);
      }
      checkInvariants(whole, limit, step);
      checkInvariants(pieces, limit, step);
    });
    whole.parser.flushPendingPrintable();
    pieces.parser.flushPendingPrintable();
    expect(snapshot(pieces)).toEqual(snapshot(whole));
  });
});

/** Text of every kind the parser writes by a path of its own, and moves that overwrite it. */
const TEXT_PIECES = [
  'ab',
  '\u4e2d\u6587\u5b57',
  '\uac00\ud7a3',
  '\u3042',
  '\u2500\u2502',
  '\u00e9',
  'e\u0301\u0302',
  '\u0301',
  '\u{1F600}',
  '\u{1F600}\u4e2d',
  '\u{1F44D}\u{1F3FD}',
  '\u{1F468}\u200D\u{1F469}',
  '\u2764\uFE0F',
  '\u231A',
  '\u0915\u094D\u0937',
  '\u0E01\u0E34',
  '\u1100\u1161',
];
const MOVES = ['\r', '\r\n', '\x1b[3D', '\x1b[1C', '\x1b[H', '\x1b[31m', '\x1b[44m', '\x1b[0m'];

describe('text through the parser and cluster by cluster', () => {
  // The parser stores runs of characters, lone code points and clusters each by a path of its
  // own; every one must leave what writing its clusters one at a time leaves, also over wide
  // characters and at the right edge.
  it.each(Array.from({ length: 20 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(5000 + seed);
    const cols = 3 + Math.floor(next() * 12);
    const parsed = testTerminal(4, cols, { now: () => 0 });
    const reference = testTerminal(4, cols, { now: () => 0 });
    for (let k = 0; k < 200; k++) {
      let text = '';
      const pieces = 1 + Math.floor(next() * 4);
      for (let p = 0; p < pieces; p++)
        text += TEXT_PIECES[Math.floor(next() * TEXT_PIECES.length)] as string;
      parsed.write(text);
      for (const cluster of splitGraphemes(text)) reference.screen.writeChar(cluster);
      // A move ends the text, so no cluster goes on across it in either screen.
      const move = MOVES[Math.floor(next() * MOVES.length)] as string;
      parsed.write(move);
      reference.write(move);
    }
    expect(snapshot(parsed)).toEqual(snapshot(reference));
  });
});

describe('clusters while the table compacts every few dozen new ones', () => {
  // Text of ever new clusters (letters of any script with marks, ideographs, emoji) written in
  // runs of one batch must leave what writing its clusters one at a time leaves, whichever
  // step of a run the table compacts in: a compaction renumbers every cluster cell on the
  // screen, those the run has just written among them.
  it.each(Array.from({ length: 16 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(9000 + seed);
    const pick = (from: number, count: number) =>
      String.fromCodePoint(from + Math.floor(next() * count));
    // A table of 64 ids holds the 48 cells of 4 rows of 12 and compacts when it is full.
    const options = { now: () => 0, clusterCapacity: 64 };
    const parsed = testTerminal(4, 12, options);
    const reference = testTerminal(4, 12, options);
    parsed.screen.maxScrollback = 0;
    reference.screen.maxScrollback = 0;
    for (let k = 0; k < 200; k++) {
      let text = '';
      for (let n = 1 + Math.floor(next() * 14); n > 0; n--) {
        const kind = next();
        if (kind < 0.35)
          text += pick(0x61, 26) + pick(0x300, 0x70) + (next() < 0.5 ? pick(0x300, 0x70) : '');
        else if (kind < 0.6) text += pick(0x4e00, 0x5000);
        else if (kind < 0.65) text += pick(0x0e01, 0x2e) + '\u0E34';
        else if (kind < 0.75)
          text += pick(0x430, 0x20) + pick(0x300, 0x70) + (next() < 0.5 ? pick(0x300, 0x70) : '');
        else if (kind < 0.82) text += pick(0x1f600, 0x40) + (next() < 0.5 ? '\uFE0F' : '');
        else if (kind < 0.9) text += pick(0x4e00, 0x5000) + pick(0x300, 0x70);
        else text += pick(0x61, 26);
      }
      // The move and the text in one batch: after a line feed the run starts on a fresh row.
      const move = (next() < 0.5 ? '\r\n' : MOVES[Math.floor(next() * MOVES.length)]) as string;
      parsed.write(move + text);
      reference.write(move);
      for (const cluster of splitGraphemes(text)) reference.screen.writeChar(cluster);
      // A cluster at the end of the batch waits for what may extend it (the next move ends it).
      parsed.parser.flushPendingPrintable();
      // Looked at after every batch: a wrong cell may be written over or scroll away later.
      expect(parsed.lines(), `after batch ${k}`).toEqual(reference.lines());
    }
    expect(snapshot(parsed)).toEqual(snapshot(reference));
  });
});

describe('line ends and colour changes between characters, the batch split at every byte', () => {
  // CR, LF and plain SGR sequences between pieces of text are carried out without leaving
  // the text; fed a byte at a time, every one goes through the parser's own reading instead.
  it.each([
    ['ASCII', 'a\x1b[31mb\x1b[1;44mc\x1b[md\x1b[;me\x1b[0mf'],
    ['ideographs and marks', '\u4e2d\x1b[32m\u6587\x1b[0me\u0301\x1b[35m\u0302x'],
    ['ASCII into other text', 'ab\x1b[33m\u4e2d\x1b[36m\u0E01\u0E34\x1b[0m\u{1F600}'],
    ['REP after a colour change', 'a\x1b[31m\x1b[3bb\x1b[32mc\x1b[2b'],
    ['forms the parser reads alone', 'a\x1b[4:3mb\x1b[38;5;200mc\x1b[?5md\x1b[31 me'],
    ['a value past the bound', 'a\x1b[99999999;31mb'],
    ['more parameters than kept', `a\x1b[${'1;'.repeat(40)}31mb`],
    ['a colour change before a control', 'a\x1b[31m\r\x1b[44m\x7fb'],
    ['at the right edge', 'abcdefg\x1b[31mh\x1b[32m\u4e2di'],
    ['lines that scroll', 'ab\r\ncd\x1b[0m\r\n\u4e2de\r\nf\ng\rh\r\n\u0E01\u0E34\r\n\u{1F600}\n'],
    ['line ends at the right edge', 'abcdefg\r\nhijklmn\nop\u4e2d\u6587\u4e2d\r\nq'],
    ['colour changes one after another', 'a\x1b[31m\x1b[44m\x1b[0m\u4e2d\x1b[1m\x1b[32m'],
    ['marks and REP after a line end', 'a\r\n\u0301b\r\n\x1b[2bc\x1b[2b\n\u0302'],
  ])('%s', (_, text) => {
    const bytes = encodeUtf8(text);
    const reference = testTerminal(3, 7, { now: () => 0 });
    for (let k = 0; k < bytes.length; k++) reference.write(bytes.subarray(k, k + 1));
    reference.parser.flushPendingPrintable();
    for (let cut = 0; cut <= bytes.length; cut++) {
      const split = testTerminal(3, 7, { now: () => 0 });
      split.write(bytes.subarray(0, cut), bytes.subarray(cut));
      split.parser.flushPendingPrintable();
      expect(snapshot(split), `cut at byte ${cut}`).toEqual(snapshot(reference));
    }
  });

  it('REP repeats nothing after a colour change, and the character written after one', () => {
    const t = testTerminal(3, 10, { now: () => 0 }).write('a\x1b[31m\x1b[3bb\x1b[32mc\x1b[2b');
    expect(t.lines()[0]).toBe('abccc');
    const cells = t.screen.getBufferRow(0)!;
    expect(cells[4]?.fg).toEqual(cells[2]?.fg);
    expect(cells[2]?.fg).not.toEqual(cells[1]?.fg);
  });
});

describe('marks and lone code points between characters, the batch split at every byte', () => {
  // Marks, and code points beyond the Basic Multilingual Plane, that a character follows in
  // the same batch are written without being segmented (marks join the cell before them);
  // what can join anything else, or a batch that ends after them, leaves them to
  // segmentation. Either way the screen is that of the clusters written one
  // at a time, at the right edge too.
  it.each([
    ['a letter, two marks, a letter', 'a\u0301\u0302b'],
    ['ideographs around a mark', '\u4e2d\u0301\u6587'],
    ['an ideograph with VS16', '\u4e2d\uFE0F\u6587'],
    ['a letter with VS16 twice', 'a\uFE0F\uFE0Fb'],
    ['a joiner between ideographs', '\u4e2d\u200D\u6587'],
    ['a mark before an SGR', 'ab\u0301', '\x1b[31m', 'c'],
    ['a mark before DEL', 'ab\u0301', '\x7f', 'c'],
    ['a mark before an emoji', 'x\u0301\u{1F600}'],
    [
      'marks before a conjunct, Thai and a flag',
      'a\u0301\u0915\u094D\u0937b\u0302\u0E01\u0E34c\u0303\u{1F1EF}\u{1F1F5}',
    ],
    ['marks before a zero-width space and a soft hyphen', 'a\u0301\u200Bb\u0302\u00ADc'],
    ['marks before a lone vowel jamo', 'a\u0301\u1161b'],
    ['a keycap before an emoji', '1\uFE0F\u20E3\u{1F600}'],
    [
      'pictographs after ideographs, alone and joined',
      '\u4e2d\u{1F600}\u4e2d\u{1F44D}\u{1F3FD}\u4e2d\u{1F468}\u200D\u{1F469}\u4e2d\u{1F600}\uFE0F' +
        '\u4e2d\u{1F600}\u0301\u4e2d\u{1F004}\u4e2d\u{1F321}a\u4e2d\u{1F600}\u{1F601}\u4e2d\u{1F1EF}\u{1F1F5}' +
        '\u4e2d\u{1F600}\u{1F1EF}\u{1F1F5}\u4e2d\u{1F600}\u{20000}\u4e2d\u{1F600}\u{1F601}\u{1F3FD}a',
    ],
    ['a regional indicator pair', '\u4e2d\u{1F1EF}\u{1F1F5}\u6587'],
    ['Hangul jamo L+V', '\u4e2d\u1100\u1161\u6587'],
    ['a lone vowel jamo and a zero-width space', '\u4e2d\u1161a\u200Bb'],
    ['a mark in the last column', 'abcd\u0301e\u0302'],
    ['marks past what a cell keeps', 'e' + '\u0301'.repeat(40) + 'f'],
    [
      'marks past what a cell keeps, after ideographs',
      '\u4e2d\u6587' + '\u0301'.repeat(40) + '\u4e2d',
    ],
    [
      'marks on ideographs at the right edge',
      '\u4e2d\u6587\u0301\u4e2d\u0302\u200D\u6587\uFE0Fa\u0301',
    ],
    ['a mark with nothing before it', '\u0301a'],
    ['Vietnamese', 'tie\u0302\u0301ng Vie\u0323\u0302t'],
    ['emoji between letters and ideographs', 'a\u{1F600}\u4e2d\u{1F600}b'],
    ['an emoji before a control', '\u{1F600}', '\x1b[31m', 'c'],
    ['an emoji that gets VS16', 'a\u{1F004}b'],
    ['emoji side by side', '\u{1F600}\u{1F004}\u{1F601}\u{20000}\u{1F1EF}\u{1F1F5}a'],
    ['an emoji with a skin tone', '\u{1F44D}\u{1F3FD}a'],
    ['an emoji with VS16', '\u{1F600}\uFE0Fa'],
    ['emoji joined by ZWJ', '\u{1F468}\u200D\u{1F469}a'],
    ['a pictograph shown as text, alone and with VS16', '\u{1F321}a\u{1F321}\uFE0Fa'],
    ['a wide ideograph beyond the BMP', '\u{20000}a\u{20000}'],
    ['a prefix beyond the BMP', '\u{110BD}a'],
    ['a tag character after a letter', 'a\u{E0061}b'],
    ['an emoji in the last column', 'abc\u{1F600}d'],
    ['Thai', '\u0E01\u0E34\u0E19\u0E02\u0E49\u0E32\u0E27 \u0E19\u0E49\u0E33\u0E04\u0E33a'],
    ['Devanagari conjuncts', '\u0915\u094D\u0937\u093F\u0928\u092E\u0938\u094D\u0924\u0947a'],
    ['a virama, ZWNJ and a consonant', '\u0915\u094D\u200C\u0937\u0915\u094D\u200D\u0937a'],
    ['Cyrillic with a mark, then an emoji', '\u0438\u0306\u0434\u{1F600}\u0436'],
    ['emoji sequences', '\u{1F3F3}\uFE0F\u200D\u{1F308}\u{1F469}\u{1F3FB}\u200D\u{1F4BB}a'],
    [
      'skin tones on their own: first, after a letter and an ideograph, with marks and a joiner',
      '\u{1F3FD}a\u{1F3FD}\u4e2d\u{1F3FB}\u0301b\u{1F3FF}\u200D\u{1F600}c\u{1F3FC}\uFE0F',
    ],
    ['three regional indicators', '\u{1F1EF}\u{1F1F5}\u{1F1E9}a'],
    ['pictographs of the BMP', '\u2764\uFE0F\u263A\uFE0F\u2705a\u2705'],
    ['a spacing mark between a pictograph and a joiner', '\u{1F600}\u0903\u200D\u{1F600}a'],
    ['a letter before a prefix and jamo', '\u0434\u0600\u0434\u1100\u1161'],
    [
      'Cyrillic, Greek, Hebrew and Arabic after ASCII',
      'ab\u0434\u0436 \u03b1\u03b2\u05e9\u0627x\u0434',
    ],
    [
      'letters after ASCII before a mark, a spacing mark and a linker',
      'a\u0438\u0306b\u0915\u093Fc\u0915\u094D\u0937d\u0E01\u0E33e\u0434\u200D\u0434',
    ],
    ['a letter, DEL and a mark', 'a\u0434', '\x7f', '\u0306b'],
    ['wide letters after ASCII', 'a\uA000\u3105\uF900b\uA000'],
    [
      'letters before a letter beyond the BMP, a flag and a pictograph of the BMP',
      'a\u0434\u{10400}\u0434\u{1F1EF}\u{1F1F5}\u0434\u2764\uFE0F\u0434\u4e2d',
    ],
  ])('%s', (_, ...parts) => {
    const bytes = encodeUtf8(parts.join(''));
    for (const cols of [4, 7]) {
      const reference = testTerminal(3, cols, { now: () => 0 });
      // Controls through the parser (DEL does nothing), text cluster by cluster.
      for (const part of parts)
        if (part.startsWith('\x1b')) reference.write(part);
        else if (part !== '\x7f')
          for (const cluster of splitGraphemes(part)) reference.screen.writeChar(cluster);
      for (let cut = 0; cut < bytes.length; cut++) {
        const split = testTerminal(3, cols, { now: () => 0 });
        split.write(bytes.subarray(0, cut), bytes.subarray(cut));
        split.parser.flushPendingPrintable();
        expect(snapshot(split), `${cols} columns, cut at byte ${cut}`).toEqual(snapshot(reference));
      }
    }
  });

  it('DEL between a pictograph and its modifier leaves them one cluster wherever the batch is split', () => {
    const bytes = encodeUtf8('\u4e2d\u{1F44D}\x7f\u{1F3FD}\u4e2d');
    for (let cut = 0; cut < bytes.length; cut++) {
      const split = testTerminal(3, 7, { now: () => 0 });
      split.write(bytes.subarray(0, cut), bytes.subarray(cut));
      expect(split.lines()[0], `cut at byte ${cut}`).toBe('\u4e2d\u{1F44D}\u{1F3FD}\u4e2d');
    }
  });

  it('an overlong form between characters reads as U+FFFD wherever the batch is split', () => {
    // '中', then 'A' as three bytes, then 'b'.
    const bytes = Uint8Array.from([...encodeUtf8('\u4e2d'), 0xe0, 0x81, 0x81, 0x62]);
    for (let cut = 0; cut < bytes.length; cut++) {
      const split = testTerminal(3, 7, { now: () => 0 });
      split.write(bytes.subarray(0, cut), bytes.subarray(cut));
      expect(split.lines()[0], `cut at byte ${cut}`).toBe('\u4e2d\uFFFDb');
    }
  });
});
