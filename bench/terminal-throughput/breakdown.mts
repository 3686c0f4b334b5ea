// Where a stream's time goes: the stream whole, then with one kind of text taken out at a time
// (combining marks, SGR sequences, code points beyond the Basic Multilingual Plane, Thai,
// Devanagari, joiners and VS16), each fed to pendra's engine and to @xterm/headless. What a
// kind costs an engine is the whole stream's time less the time without it.
//
//   npx tsx ../bench/terminal-throughput/breakdown.mts [--dir DIR] [--stream d-unicode] [--rows 1000] [--runs 5] [--sources]
//
// (from ui/; DIR holds the streams of ../shared/bench/terminal-streams-gen.mjs, /tmp/streams by
// default). Both engines run in this one process, taking turns on fresh terminals, after a
// warm-up on every variant; medians of --runs. pendra's engine is bundled as the application
// ships it (engine.mts); `--sources` loads its source files.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { engineFiles, loadEngine, OURS } from "./engine.mts";

const ROWS = 40;
const COLS = 120;
const BATCH = 64 * 1024;

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const requireFromUi = createRequire(join(repo, "ui/package.json"));
const { Terminal } = requireFromUi(
  "@xterm/headless",
) as typeof import("@xterm/headless");

function option(name: string, fallback: string): string {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? (process.argv[i + 1] ?? fallback) : fallback;
}

/** The engine's bundle (or its sources), loaded once; the bundle is let go of then. */
async function engine() {
  const engines = await engineFiles([OURS]);
  try {
    return await loadEngine(engines.files[0] as string);
  } finally {
    engines.dispose();
  }
}

const { TerminalScreen, VtParser } = await engine();

/** The stream without each kind of text; the first is the stream whole. */
const VARIANTS: readonly [string, RegExp | null][] = [
  ["whole stream", null],
  ["no combining marks", /[\u0300-\u036f]/gu],
  ["no SGR", /\x1b\[[0-9;]*m/gu],
  ["no astral", /[\u{10000}-\u{10ffff}]/gu],
  ["no Thai", /[\u0e00-\u0e7f]/gu],
  ["no Devanagari", /[\u0900-\u097f]/gu],
  ["no ZWJ or VS16", /[\u200d\ufe0f]/gu],
];

function runPendra(bytes: Uint8Array, scrollback: number): number {
  const screen = new TerminalScreen(ROWS, COLS);
  screen.maxScrollback = scrollback;
  const parser = new VtParser(screen);
  const start = performance.now();
  for (let i = 0; i < bytes.length; i += BATCH)
    parser.process(bytes.subarray(i, Math.min(i + BATCH, bytes.length)));
  return performance.now() - start;
}

function runXterm(bytes: Uint8Array, scrollback: number): Promise<number> {
  const term = new Terminal({
    rows: ROWS,
    cols: COLS,
    scrollback,
    allowProposedApi: true,
  });
  const start = performance.now();
  return new Promise((done) => {
    // An empty variant (a stream made only of the kind taken out) gets no write to wait for.
    if (bytes.length === 0) {
      term.dispose();
      done(0);
      return;
    }
    for (let i = 0; i < bytes.length; i += BATCH) {
      const last = i + BATCH >= bytes.length;
      term.write(bytes.subarray(i, Math.min(i + BATCH, bytes.length)), () => {
        if (!last) return;
        const ms = performance.now() - start;
        term.dispose();
        done(ms);
      });
    }
  });
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] as number;
}

async function main(): Promise<void> {
  const dir = option("dir", "/tmp/streams");
  const stream = option("stream", "d-unicode");
  const scrollback = Number(option("rows", "1000"));
  const runs = Math.max(1, Number(option("runs", "5")));
  const text = readFileSync(join(dir, `${stream}.bin`)).toString("utf8");
  const variants = VARIANTS.map(([name, kind]) => ({
    name,
    bytes: new Uint8Array(
      Buffer.from(kind === null ? text : text.replace(kind, "")),
    ),
  }));
  console.log(
    `${stream}, ${ROWS}x${COLS}, ${scrollback} rows of history; load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
  const warmUp = 4 << 20;
  for (const { bytes } of variants) {
    runPendra(bytes.subarray(0, warmUp), scrollback);
    await runXterm(bytes.subarray(0, warmUp), scrollback);
  }
  const header = [
    "",
    "MB",
    "pendra ms",
    "xterm ms",
    "ratio",
    "pendra -ms",
    "xterm -ms",
  ];
  console.log(
    header.map((h, i) => (i === 0 ? h.padEnd(20) : h.padStart(11))).join(""),
  );
  let whole: { ours: number; theirs: number } | null = null;
  for (const { name, bytes } of variants) {
    const ours: number[] = [];
    const theirs: number[] = [];
    for (let run = 0; run < runs; run++) {
      // Turns alternate, so that neither engine always runs on a collected heap.
      if (run % 2 === 0) {
        ours.push(runPendra(bytes, scrollback));
        theirs.push(await runXterm(bytes, scrollback));
      } else {
        theirs.push(await runXterm(bytes, scrollback));
        ours.push(runPendra(bytes, scrollback));
      }
    }
    const row = { ours: median(ours), theirs: median(theirs) };
    whole ??= row;
    const saved = (a: number, b: number) =>
      row === whole ? "" : (a - b).toFixed(0);
    console.log(
      [
        name.padEnd(20),
        (bytes.length / 1e6).toFixed(1).padStart(11),
        row.ours.toFixed(0).padStart(11),
        row.theirs.toFixed(0).padStart(11),
        `${(row.theirs / row.ours).toFixed(2)}x`.padStart(11),
        saved(whole.ours, row.ours).padStart(11),
        saved(whole.theirs, row.theirs).padStart(11),
      ].join(""),
    );
  }
}

void main();
