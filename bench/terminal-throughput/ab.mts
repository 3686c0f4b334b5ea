// Two builds of the engine in one process, for a steadier comparison than runs in processes
// of their own: fresh 40x120 screens of the two engines take turns on the same stream (which
// goes first alternates from pair to pair) and the median of the per-pair ratios is printed.
// Loading order gives one of the two a lead of its own (up to 8% between two identical
// engines with 10,000 rows of history), so every case runs twice, in processes that load
// the engines in opposite orders, and the figure is the geometric mean of the two:
// sqrt(ratio with this tree's engine loaded second / ratio with it loaded first). Two
// identical engines came out 1.01 and 1.04 this way (e-scroll with 1,000 rows and a-ascii
// with 10,000). Elapsed time by default; CPU=1 uses the process's CPU time, which a loaded
// machine disturbs less.
//
//   npx tsx ../bench/terminal-throughput/ab.mts --dir /tmp/streams \
//     --base /work/main/ui/terminal/core [--cases e-scroll:1000,a-ascii:10000] [--pairs 11] [--mib 16] [--sources]
//
// (from ui/; `--dir` holds streams made by terminal-streams-gen.mjs, see README.md; each
// case is a stream name and a number of rows of history, 0 for none.) Both engines are
// bundled as the application ships them (engine.mts); `--sources` loads their source files.

import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { engineFiles, loadEngine, OURS, type Engine } from "./engine.mts";

const ROWS = 40;
const COLS = 120;

function option(name: string, fallback: string): string {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? (process.argv[i + 1] as string) : fallback;
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] as number;

/** One process's half: engine `first` loaded first; prints how many times faster `second` is. */
async function worker(): Promise<void> {
  const [firstDir, secondDir, path, history, mib, pairs] =
    process.argv.slice(3);
  const first = await loadEngine(firstDir as string);
  const second = await loadEngine(secondDir as string);
  const bytes = readFileSync(path as string).subarray(0, Number(mib) << 20);
  const parts: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += 65536)
    parts.push(bytes.subarray(i, i + 65536));
  const cpu = process.env.CPU === "1";
  const run = (engine: Engine): number => {
    const screen = new engine.TerminalScreen(ROWS, COLS);
    screen.maxScrollback = Number(history);
    const parser = new engine.VtParser(screen);
    const start = performance.now();
    const startCpu = process.cpuUsage();
    for (const part of parts) parser.process(part);
    const used = process.cpuUsage(startCpu);
    return cpu ? (used.user + used.system) / 1000 : performance.now() - start;
  };
  for (let i = 0; i < 2; i++) {
    run(first);
    run(second);
  }
  const ratios: number[] = [];
  for (let i = 0; i < Number(pairs); i++) {
    const a = i % 2 === 0 ? run(first) : 0;
    const b = run(second);
    ratios.push((i % 2 === 0 ? a : run(first)) / b);
  }
  process.stdout.write(String(median(ratios)));
}

function half(
  first: string,
  second: string,
  path: string,
  history: string,
): number {
  const child = spawnSync(
    process.execPath,
    [
      ...process.execArgv,
      fileURLToPath(import.meta.url),
      "--worker",
      first,
      second,
      path,
      history,
      option("mib", "16"),
      option("pairs", "11"),
    ],
    { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] },
  );
  const ratio = Number(child.stdout);
  if (child.status !== 0 || !Number.isFinite(ratio))
    throw new Error(`worker failed (${child.status}): ${child.stdout}`);
  return ratio;
}

async function main(): Promise<void> {
  if (process.argv[2] === "--worker") return worker();
  const dir = option("dir", "");
  const base = option("base", "");
  if (dir === "" || base === "")
    throw new Error(
      "usage: ab.mts --dir STREAMS --base OTHER/ui/terminal/core [--cases s:n,...]",
    );
  const cases = option(
    "cases",
    "a-ascii:1000,a-ascii:10000,e-scroll:1000,e-scroll:10000",
  );
  console.log(
    `load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
  const engines = await engineFiles([OURS, base]);
  try {
    console.log(
      engines.sources
        ? "the engines' source files, loaded by tsx"
        : "the engines bundled by Vite",
    );
    const [ours, other] = engines.files as [string, string];
    compare(cases, dir, ours, other);
  } finally {
    engines.dispose();
  }
}

/** Prints the comparison of engines `ours` and `base` (bundles or folders) on each case. */
function compare(cases: string, dir: string, ours: string, base: string): void {
  console.log(
    "stream         history   this tree vs base   (loaded second / first)   load",
  );
  for (const item of cases.split(",")) {
    const [stream, history] = item.split(":") as [string, string];
    const path = join(dir, `${stream}.bin`);
    const oursSecond = half(base, ours, path, history);
    const oursFirst = 1 / half(ours, base, path, history);
    const ratio = Math.sqrt(oursSecond * oursFirst);
    console.log(
      `${stream.padEnd(14)} ${history.padStart(7)}   ${ratio.toFixed(3).padStart(16)}x   ` +
        `(${oursSecond.toFixed(3)}x / ${oursFirst.toFixed(3)}x)`.padEnd(26) +
        `   ${loadavg()[0].toFixed(2)}`,
    );
  }
}

await main();
