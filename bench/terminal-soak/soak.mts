// Soak test of the terminal engine (not part of CI): writes 100 MB of mixed Unicode text
// (Latin letters with one to three combining marks, so that nearly every cluster is new;
// emoji with skin tones, ZWJ sequences and flags; CJK and Hangul) into one 200x60 screen
// with the default 10,000-row scrollback, in 64 KiB batches, and prints the heap after a
// garbage collection and the typed-array buffers (the cells) every 10 MB. Memory should level off once the scrollback is full, and
// no batch may throw.
//
//   node --expose-gc --import tsx bench/terminal-soak/soak.mts [--mb 100]
//   bench/terminal-soak/run.sh [--mb 100]

import { TerminalScreen } from "../../ui/terminal/core/TerminalScreen";
import { VtParser } from "../../ui/terminal/core/VtParser";

const ROWS = 60;
const COLS = 200;
const BATCH = 64 * 1024;
const REPORT_EVERY = 10 * 1000 * 1000;

function option(name: string): string | undefined {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

/** Deterministic generator (mulberry32), so every run writes the same bytes. */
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

const next = random(0x50a4);
const int = (low: number, high: number) => low + Math.floor(next() * (high - low + 1));
const cp = (n: number) => String.fromCodePoint(n);
const EMOJI_SEQUENCES = [
  "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}",
  "\u{1F3F3}\uFE0F\u200D\u{1F308}",
  "\u{1F469}\u{1F3FB}\u200D\u{1F4BB}",
  "\u{1F9D1}\u200D\u{1F91D}\u200D\u{1F9D1}",
  "\u2764\uFE0F",
  "1\uFE0F\u20E3",
];

function piece(): string {
  const r = next();
  if (r < 0.6) {
    let text = cp(int(0x61, 0x7a));
    for (let k = int(1, 3); k > 0; k--) text += cp(int(0x300, 0x36f));
    return text;
  }
  if (r < 0.7) return cp(int(0x1f600, 0x1f64f)) + (next() < 0.3 ? cp(int(0x1f3fb, 0x1f3ff)) : "");
  if (r < 0.75) return EMOJI_SEQUENCES[int(0, EMOJI_SEQUENCES.length - 1)] as string;
  if (r < 0.8) return cp(0x1f1e6 + int(0, 25)) + cp(0x1f1e6 + int(0, 25));
  if (r < 0.9) return cp(int(0x4e00, 0x9fff)) + cp(int(0x3041, 0x3096));
  if (r < 0.97) return cp(int(0xac00, 0xd7a3));
  return " ";
}

/** About one batch of text: lines of 20 to 600 pieces (most fill several rows), some coloured. */
function batch(): Uint8Array {
  let text = "";
  while (text.length < BATCH / 3) {
    const n = int(20, 600);
    for (let i = 0; i < n; i++) text += piece();
    text += next() < 0.2 ? `\x1b[3${int(1, 6)}m` : "";
    text += "\x1b[0m\r\n";
  }
  return new TextEncoder().encode(text);
}

function heapMb(): number {
  (globalThis as { gc?: () => void }).gc?.();
  return process.memoryUsage().heapUsed / 1e6;
}

function main(): void {
  if (!(globalThis as { gc?: () => void }).gc)
    console.log("(run node with --expose-gc for heap figures after collection)");
  const total = Number(option("mb") ?? 100) * 1000 * 1000;
  const screen = new TerminalScreen(ROWS, COLS);
  const parser = new VtParser(screen);
  const start = performance.now();
  let written = 0;
  let nextReport = REPORT_EVERY;
  let slowest = 0;
  const heaps: number[] = [];
  console.log(
    ["MB written", "heap MB", "buffers MB", "rss MB", "scrollback", "slowest batch ms"]
      .map((h) => h.padStart(17))
      .join(""),
  );
  while (written < total) {
    const bytes = batch();
    const t = performance.now();
    parser.process(bytes);
    slowest = Math.max(slowest, performance.now() - t);
    written += bytes.length;
    if (written >= nextReport || written >= total) {
      nextReport += REPORT_EVERY;
      const heap = heapMb();
      heaps.push(heap);
      console.log(
        [
          (written / 1e6).toFixed(0),
          heap.toFixed(1),
          (process.memoryUsage().arrayBuffers / 1e6).toFixed(1),
          (process.memoryUsage().rss / 1e6).toFixed(1),
          String(screen.scrollbackLength),
          slowest.toFixed(1),
        ]
          .map((c) => c.padStart(17))
          .join(""),
      );
      slowest = 0;
    }
  }
  parser.flushPendingPrintable();
  const seconds = (performance.now() - start) / 1000;
  // Once the scrollback is full (after the first report), the heap should stay level.
  const settled = heaps.slice(1);
  const low = Math.min(...settled);
  const high = Math.max(...settled);
  console.log(
    `${(written / 1e6).toFixed(0)} MB in ${seconds.toFixed(1)} s (${(written / 1e6 / seconds).toFixed(1)} MB/s), ` +
      `no exception; heap after the first report between ${low.toFixed(1)} and ${high.toFixed(1)} MB`,
  );
}

main();
