// Resizing a terminal with a full history: pendra's engine beside @xterm/headless. Each
// engine gets the same text (120x40 with 10,000 rows of scrollback), then its column count
// changes 120 -> 100 -> 120 -> 80; every resize is timed on its own. Median of nine runs,
// each on a freshly filled terminal, after two runs of each engine that are not counted: the
// first resizes of a process run its code before the script engine has compiled it, which
// a divider drag or a window resize pays only on its first steps.
//
//   npx tsx ../bench/terminal-throughput/resize.mts        (from ui/)

import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { loadavg } from "node:os";
import { fileURLToPath } from "node:url";
import { TerminalScreen } from "../../ui/terminal/core/TerminalScreen";
import { VtParser } from "../../ui/terminal/core/VtParser";

const ROWS = 40;
const COLS = 120;
const SCROLLBACK = 10000;
const WIDTHS = [100, 120, 80];
const RUNS = 9;
const WARMUP_RUNS = 2;

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const requireFromUi = createRequire(join(repo, "ui/package.json"));
const { Terminal } = requireFromUi(
  "@xterm/headless",
) as typeof import("@xterm/headless");

/** Lines of words of every length up to a little over the width, as a log or a listing. */
function ordinaryText(): Uint8Array {
  let seed = 1;
  const next = () =>
    (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
  const lines: string[] = [];
  for (let i = 0; i < SCROLLBACK + ROWS; i++) {
    let line = "";
    const length = Math.floor(next() * 140);
    while (line.length < length)
      line += "word".slice(0, 1 + Math.floor(next() * 4)) + " ";
    lines.push(line);
  }
  return new TextEncoder().encode(lines.join("\r\n"));
}

/** The whole history as one logical line that the terminal wrapped. */
function oneLongLine(): Uint8Array {
  return new TextEncoder().encode("x".repeat((SCROLLBACK + ROWS) * COLS - 1));
}

function pendraTimes(text: Uint8Array): number[] {
  const screen = new TerminalScreen(ROWS, COLS);
  screen.maxScrollback = SCROLLBACK;
  new VtParser(screen).process(text);
  return WIDTHS.map((cols) => {
    const start = performance.now();
    screen.resize(ROWS, cols);
    return performance.now() - start;
  });
}

async function xtermTimes(text: Uint8Array): Promise<number[]> {
  const term = new Terminal({
    rows: ROWS,
    cols: COLS,
    scrollback: SCROLLBACK,
    allowProposedApi: true,
  });
  await new Promise<void>((done) => term.write(text, done));
  const times = WIDTHS.map((cols) => {
    const start = performance.now();
    term.resize(cols, ROWS);
    return performance.now() - start;
  });
  term.dispose();
  return times;
}

function median(values: number[]): number {
  return [...values].sort((a, b) => a - b)[
    Math.floor(values.length / 2)
  ] as number;
}

async function main(): Promise<void> {
  console.log(
    `load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
  console.log(
    [
      "history".padEnd(16),
      "resize".padEnd(12),
      "pendra ms".padStart(12),
      "xterm ms".padStart(12),
    ].join(""),
  );
  for (const [name, text] of [
    ["ordinary text", ordinaryText()],
    ["one long line", oneLongLine()],
  ] as const) {
    const ours: number[][] = WIDTHS.map(() => []);
    const theirs: number[][] = WIDTHS.map(() => []);
    for (let run = 0; run < WARMUP_RUNS; run++) {
      pendraTimes(text);
      await xtermTimes(text);
    }
    for (let run = 0; run < RUNS; run++) {
      pendraTimes(text).forEach((t, i) => ours[i]!.push(t));
      (await xtermTimes(text)).forEach((t, i) => theirs[i]!.push(t));
    }
    let from = COLS;
    WIDTHS.forEach((cols, i) => {
      console.log(
        [
          name.padEnd(16),
          `${from} -> ${cols}`.padEnd(12),
          median(ours[i]!).toFixed(1).padStart(12),
          median(theirs[i]!).toFixed(1).padStart(12),
        ].join(""),
      );
      from = cols;
    });
  }
}

void main();
