// Resizing a terminal with a full history: pendra's engine beside @xterm/headless. Each
// engine gets the same text (120x40 with 10,000 rows of scrollback), then its column count
// changes 120 -> 100 -> 120 -> 80; every resize is timed on its own. Median of nine runs,
// each on a freshly filled terminal, after two runs of each engine that are not counted: the
// first resizes of a process run its code before the script engine has compiled it, which
// a divider drag or a window resize pays only on its first steps.
// Then a divider drag over the one long line: three sweeps 120 -> 80 -> 120 one column at a
// time on one terminal, the median step of each sweep for both engines, and the number of
// places where the scrollback rows of the line stop lying back to back in storage after it.
// The same drag over the ordinary text follows (there every wrapped row of the history is such
// a place: its lines are short, and their rows are re-wrapped by copying).
//
//   npx tsx ../bench/terminal-throughput/resize.mts        (from ui/)
//   npx tsx ../bench/terminal-throughput/resize.mts --drag (only the drag; SWEEPS=8 for more)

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

/** An xterm.js terminal of `cols` columns with `text` written to it. */
async function filledXterm(
  text: Uint8Array,
  cols: number,
): Promise<InstanceType<typeof Terminal>> {
  const term = new Terminal({
    rows: ROWS,
    cols,
    scrollback: SCROLLBACK,
    allowProposedApi: true,
  });
  await new Promise<void>((done) => term.write(text, done));
  return term;
}

async function xtermTimes(text: Uint8Array): Promise<number[]> {
  const term = await filledXterm(text, COLS);
  const times = WIDTHS.map((cols) => {
    const start = performance.now();
    term.resize(cols, ROWS);
    return performance.now() - start;
  });
  term.dispose();
  return times;
}

const SWEEPS = Number(process.env.SWEEPS ?? 3);
const SWEEP_FROM = 120;
const SWEEP_TO = 80;

/** One sweep's widths: down to SWEEP_TO and back, one column at a time. */
function sweepWidths(): number[] {
  const widths: number[] = [];
  for (let cols = SWEEP_FROM - 1; cols >= SWEEP_TO; cols--) widths.push(cols);
  for (let cols = SWEEP_TO + 1; cols <= SWEEP_FROM; cols++) widths.push(cols);
  return widths;
}

/**
 * Scrollback rows of a wrapped line whose cells do not follow the row above's in one array:
 * re-wrapping the line copies the rows that straddle these places.
 */
function storageBreaks(screen: TerminalScreen): number {
  const scrollback = screen.scrollback;
  let breaks = 0;
  for (let i = 1; i < scrollback.length; i++) {
    const row = scrollback.get(i)!;
    if (!row.wrapped) continue;
    const above = scrollback.get(i - 1)!;
    // Three words a cell.
    if (row.data !== above.data || row.base !== above.base + above.length * 3)
      breaks++;
  }
  return breaks;
}

/** Median step of each sweep, and the storage breaks after it. */
function pendraSweeps(text: Uint8Array): { ms: number[]; breaks: number[] } {
  const screen = new TerminalScreen(ROWS, SWEEP_FROM);
  screen.maxScrollback = SCROLLBACK;
  new VtParser(screen).process(text);
  const ms: number[] = [];
  const breaks = [storageBreaks(screen)];
  for (let sweep = 0; sweep < SWEEPS; sweep++) {
    const steps = sweepWidths().map((cols) => {
      const start = performance.now();
      screen.resize(ROWS, cols);
      return performance.now() - start;
    });
    ms.push(median(steps));
    breaks.push(storageBreaks(screen));
  }
  return { ms, breaks };
}

async function xtermSweeps(text: Uint8Array): Promise<number[]> {
  const term = await filledXterm(text, SWEEP_FROM);
  const ms: number[] = [];
  for (let sweep = 0; sweep < SWEEPS; sweep++) {
    const steps = sweepWidths().map((cols) => {
      const start = performance.now();
      term.resize(cols, ROWS);
      return performance.now() - start;
    });
    ms.push(median(steps));
  }
  term.dispose();
  return ms;
}

async function sweeps(name: string, text: Uint8Array): Promise<void> {
  // Uncounted: the first steps run before the code is compiled (see the top).
  pendraSweeps(text);
  await xtermSweeps(text);
  const ours = pendraSweeps(text);
  const theirs = await xtermSweeps(text);
  console.log(
    `\ndrag over ${name}: ${SWEEP_FROM} -> ${SWEEP_TO} -> ${SWEEP_FROM}, one column a step`,
  );
  console.log(
    [
      "sweep".padEnd(8),
      "pendra ms".padStart(12),
      "xterm ms".padStart(12),
      "breaks after".padStart(14),
    ].join(""),
  );
  console.log(
    [
      "before".padEnd(8),
      "".padStart(12),
      "".padStart(12),
      String(ours.breaks[0]).padStart(14),
    ].join(""),
  );
  for (let sweep = 0; sweep < SWEEPS; sweep++)
    console.log(
      [
        String(sweep + 1).padEnd(8),
        ours.ms[sweep]!.toFixed(1).padStart(12),
        theirs[sweep]!.toFixed(1).padStart(12),
        String(ours.breaks[sweep + 1]).padStart(14),
      ].join(""),
    );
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
  const histories = process.argv.includes("--drag")
    ? []
    : ([
        ["ordinary text", ordinaryText()],
        ["one long line", oneLongLine()],
      ] as const);
  if (histories.length > 0)
    console.log(
      [
        "history".padEnd(16),
        "resize".padEnd(12),
        "pendra ms".padStart(12),
        "xterm ms".padStart(12),
      ].join(""),
    );
  for (const [name, text] of histories) {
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
  await sweeps("one long line", oneLongLine());
  // Lines of every length: most lines of a history are re-wrapped by copying their cells.
  await sweeps("ordinary text", ordinaryText());
}

void main();
