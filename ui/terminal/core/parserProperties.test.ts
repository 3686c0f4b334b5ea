// Random input: the parser never throws, the cursor stays in the grid, and the same bytes
// split differently give the same screen.

import { describe, expect, it } from 'vitest';
import { testTerminal } from './testTerminal';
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
