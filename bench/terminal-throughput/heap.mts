// Heap held by a history of short lines: 10,000 rows of 20-column text in a 40-row screen
// at 120 and at 300 columns, for pendra's engine and for @xterm/headless beside it. A row
// in the scrollback should cost what its text costs, whatever the screen's width.
//
//   npx tsx ../bench/terminal-throughput/heap.mts        (from ui/; restarts itself with --expose-gc)

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { TerminalScreen } from "../../ui/terminal/core/TerminalScreen";
import { VtParser } from "../../ui/terminal/core/VtParser";

const ROWS = 40;
const SCROLLBACK = 10000;
const LINE = 20;

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const requireFromUi = createRequire(join(repo, "ui/package.json"));
const { Terminal } = requireFromUi(
  "@xterm/headless",
) as typeof import("@xterm/headless");

function shortLines(): Uint8Array {
  const lines: string[] = [];
  for (let i = 0; i < SCROLLBACK + ROWS; i++)
    lines.push(`line ${String(i).padStart(6, "0")} ok ok ok`.slice(0, LINE));
  return new TextEncoder().encode(lines.join("\r\n"));
}

/** Heap and typed-array memory in use after a full collection, in bytes. */
function used(): number {
  const gc = (globalThis as { gc?: () => void }).gc as () => void;
  gc();
  gc();
  const usage = process.memoryUsage();
  return usage.heapUsed + usage.arrayBuffers;
}

async function measure(engine: string, cols: number): Promise<number> {
  const text = shortLines();
  const before = used();
  let keep: unknown;
  if (engine === "pendra") {
    const screen = new TerminalScreen(ROWS, cols);
    screen.maxScrollback = SCROLLBACK;
    new VtParser(screen).process(text);
    keep = screen;
  } else {
    const term = new Terminal({
      rows: ROWS,
      cols,
      scrollback: SCROLLBACK,
      allowProposedApi: true,
    });
    await new Promise<void>((done) => term.write(text, done));
    keep = term;
  }
  const after = used();
  void keep;
  return after - before;
}

async function main(): Promise<void> {
  if (!(globalThis as { gc?: unknown }).gc) {
    const child = spawnSync(
      process.execPath,
      ["--expose-gc", ...process.execArgv, fileURLToPath(import.meta.url)],
      { stdio: "inherit" },
    );
    process.exit(child.status ?? 1);
  }
  const worker = process.argv.indexOf("--worker");
  if (worker >= 0) {
    const bytes = await measure(
      process.argv[worker + 1] as string,
      Number(process.argv[worker + 2]),
    );
    process.stdout.write(String(bytes));
    return;
  }
  console.log(
    `load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
  console.log(
    `${SCROLLBACK} rows of ${LINE}-column lines, heap in MB (median of five, each in a fresh process)`,
  );
  console.log(
    [
      "columns".padEnd(10),
      "pendra MB".padStart(12),
      "xterm MB".padStart(12),
    ].join(""),
  );
  for (const cols of [120, 300]) {
    const figures = ["pendra", "xterm"].map((engine) => {
      const runs: number[] = [];
      for (let run = 0; run < 5; run++) {
        const child = spawnSync(
          process.execPath,
          [
            ...process.execArgv,
            fileURLToPath(import.meta.url),
            "--worker",
            engine,
            String(cols),
          ],
          { encoding: "utf8" },
        );
        runs.push(Number(child.stdout));
      }
      return ([...runs].sort((a, b) => a - b)[2] as number) / 1e6;
    });
    console.log(
      [
        String(cols).padEnd(10),
        ...figures.map((mb) => mb.toFixed(1).padStart(12)),
      ].join(""),
    );
  }
}

void main();
