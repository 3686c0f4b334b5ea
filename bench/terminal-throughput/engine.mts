// The engine as the application ships it: its modules bundled into one by Vite, the bundler the
// application's pages are built with, for the same target. Loaded from its sources instead
// (every file a module of its own, compiled on the fly by tsx) the same code runs up to a fifth
// slower on some streams, a cost of the development loader that no user meets; the point of
// comparison, @xterm/headless, is run from its published bundle too.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import type { TerminalScreen } from "../../ui/terminal/core/TerminalScreen";
import type { VtParser } from "../../ui/terminal/core/VtParser";

export interface Engine {
  TerminalScreen: typeof TerminalScreen;
  VtParser: typeof VtParser;
}

const here = dirname(fileURLToPath(import.meta.url));
/** This tree's engine folder. */
export const OURS = resolve(here, "../../ui/terminal/core");
// Vite is a development dependency of the interface package.
const requireFromUi = createRequire(resolve(here, "../../ui/package.json"));

/** The file name of a bundle made by `bundleEngine`. */
const BUNDLE = "engine.mjs";

/**
 * Bundles the engine of `coreDir` (a tree's `ui/terminal/core`) into `outDir` the way the
 * application's build does; returns the bundle's path, for `loadEngine`.
 */
export async function bundleEngine(
  coreDir: string,
  outDir: string,
): Promise<string> {
  mkdirSync(outDir, { recursive: true });
  const entry = join(outDir, "entry.ts");
  writeFileSync(
    entry,
    `export { TerminalScreen } from ${JSON.stringify(join(coreDir, "TerminalScreen.ts"))};\n` +
      `export { VtParser } from ${JSON.stringify(join(coreDir, "VtParser.ts"))};\n`,
  );
  const vite = (await import(
    pathToFileURL(requireFromUi.resolve("vite")).href
  )) as typeof import("vite");
  await vite.build({
    configFile: false,
    logLevel: "silent",
    root: coreDir,
    build: {
      lib: { entry, formats: ["es"], fileName: () => BUNDLE },
      outDir: join(outDir, "dist"),
      emptyOutDir: true,
      // As the application's build (ui/vite.config.ts).
      target: "safari16",
      minify: true,
      sourcemap: false,
      reportCompressedSize: false,
      copyPublicDir: false,
    },
  });
  return join(outDir, "dist", BUNDLE);
}

/** What the runs load for each engine folder given to `engineFiles`. */
export interface EngineFiles {
  /** A bundle per folder, or the folders themselves with `--sources`. */
  files: string[];
  sources: boolean;
  /** Removes the bundles. */
  dispose: () => void;
}

/**
 * Bundles the engine of each of `coreDirs` into a temporary folder, or with `--sources` on the
 * command line keeps the folders, whose source files are then loaded.
 */
export async function engineFiles(
  coreDirs: readonly string[],
): Promise<EngineFiles> {
  if (process.argv.includes("--sources"))
    return { files: [...coreDirs], sources: true, dispose: () => {} };
  const folder = mkdtempSync(join(tmpdir(), "pendra-engine-"));
  const dispose = () => rmSync(folder, { recursive: true, force: true });
  try {
    const files: string[] = [];
    for (const [k, dir] of coreDirs.entries())
      files.push(await bundleEngine(dir, join(folder, String(k))));
    return { files, sources: false, dispose };
  } catch (error) {
    dispose();
    throw error;
  }
}

/**
 * The engine's classes from a bundle made by `bundleEngine`, or, given a `terminal/core`
 * folder, from its sources.
 */
export async function loadEngine(bundleOrDir: string): Promise<Engine> {
  if (bundleOrDir.endsWith(BUNDLE)) {
    const engine = (await import(pathToFileURL(bundleOrDir).href)) as Engine;
    return { TerminalScreen: engine.TerminalScreen, VtParser: engine.VtParser };
  }
  const load = (name: string) =>
    import(pathToFileURL(join(bundleOrDir, `${name}.ts`)).href);
  const [screen, parser] = await Promise.all([
    load("TerminalScreen"),
    load("VtParser"),
  ]);
  return {
    TerminalScreen: screen.TerminalScreen,
    VtParser: parser.VtParser,
  } as Engine;
}
