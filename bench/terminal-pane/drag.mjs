// Dragging a divider in the real application under Xvfb, with a full history in the pane it
// resizes: frames the page draws while the pointer moves, and how long the longest took.
//
//   node bench/terminal-pane/drag.mjs [--down]  (from the repository root, after a build)
//
// The main window is split right; the left pane prints 12,000 lines (its history holds the
// last 10,000); then the divider goes left and right by 200 pixels in steps of 4 pixels, one
// step every 16 ms, three times. Every change of width re-wraps the left pane's history. The
// page counts animation frames meanwhile. Figures: medians over the three sweeps.
// With --down the window is split down instead and the divider goes up and down: the top
// pane's row count changes on every step instead of its column count.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { descendantsOf, startPendra } from "../../e2e/harness.mjs";

const ENTER = "\uE007";
const STEP_PX = 4;
const SPAN_PX = 200;
const STEP_MS = 16;
const SWEEPS = 3;
/** A gap between animation frames longer than this missed the display (1.5 of a 60 Hz frame). */
const MISSED_FRAME_MS = 25;
const DOWN = process.argv.includes("--down");
// `--perf <file>`: the web process is sampled by `perf record` (call graphs) during the sweeps.
const PERF_OUT = process.argv.includes("--perf")
  ? process.argv[process.argv.indexOf("--perf") + 1]
  : null;

/** Clock ticks of CPU (user and system) so far of every thread below `root`, by "process/thread". */
function threadTicks(root) {
  const ticks = new Map();
  for (const { pid, name } of descendantsOf(root)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone already
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const close = stat.lastIndexOf(")");
        // Numbered workers (a software GL's, a pool's) count as one. Threads that never
        // named themselves carry the process's name, as its main thread does (the memory
        // allocator's scavenger of a web process among them): they count apart from it.
        const named = stat
          .slice(stat.indexOf("(") + 1, close)
          .replace(/[-:#]?\d+$/, "");
        const thread =
          tid !== String(pid) && named === name ? `${named} (other)` : named;
        const fields = stat.slice(close + 2).split(" ");
        const key = `${name}/${thread}`;
        ticks.set(
          key,
          (ticks.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]),
        );
      } catch {
        // Gone already.
      }
    }
  }
  return ticks;
}

// `--env NAME=value` (repeatable): extra environment for the application.
const extraEnv = Object.fromEntries(
  process.argv
    .flatMap((arg, i) => (arg === "--env" ? [process.argv[i + 1]] : []))
    .map((pair) => [
      pair.slice(0, pair.indexOf("=")),
      pair.slice(pair.indexOf("=") + 1),
    ]),
);
const app = await startPendra({ env: extraEnv });
try {
  const shell = (expression, ...args) =>
    app.execute(`return window.__pendraShell.${expression};`, args);
  const pointer = (actions) =>
    app.call("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions,
        },
      ],
    });
  const keys = (text) =>
    app.call("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [...text].flatMap((value) => [
            { type: "keyDown", value },
            { type: "keyUp", value },
          ]),
        },
      ],
    });
  // The tab bar is drawn after the panes, so an element may come a moment after the shell.
  const box = (css) =>
    app.waitFor(
      () =>
        app.execute(
          "const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];",
          [css],
        ),
      `the element ${css}`,
    );
  const activeTab = async () => {
    const state = await shell("layout()");
    const workspace = state.workspaces.find(
      (w) => w.id === state.activeWorkspaceId,
    );
    return workspace.tabs.find((t) => t.id === workspace.activeTabId);
  };

  await app.waitFor(
    () => app.execute("return Boolean(window.__pendraShell);"),
    "the workspace shell",
    30000,
  );
  const tab = await activeTab();
  const left = tab.activePaneId;
  await app.waitFor(
    () => shell("isAtPrompt(arguments[0])", left),
    "the first prompt",
    30000,
  );
  // Split right from the tab's menu.
  const [tx, ty, tw, th] = await box(`[data-tab-id="${tab.id}"]`);
  await pointer([
    {
      type: "pointerMove",
      x: Math.round(tx + tw / 2),
      y: Math.round(ty + th / 2),
      origin: "viewport",
    },
  ]);
  await app.execute(
    `document.querySelector('[data-tab-id="${tab.id}"] button[aria-label="Tab options"]').click();`,
  );
  await app.waitFor(
    () =>
      app.execute(
        'return Boolean(document.querySelector("[data-testid=tab-menu]"));',
      ),
    "the tab menu",
  );
  await app.execute(
    '[...document.querySelectorAll("[data-testid=tab-menu] [role=menuitem]")].find((b) => b.textContent.trim() === arguments[0]).click();',
    [DOWN ? "Split Down" : "Split Right"],
  );
  await app.waitFor(
    async () => (await activeTab()).panes.length === 2,
    "the split",
  );
  // Fill the left pane's history.
  const [lx, ly, lw, lh] = await box(`[data-pane-box="${left}"]`);
  await pointer([
    {
      type: "pointerMove",
      x: Math.round(lx + lw / 2),
      y: Math.round(ly + lh / 2),
      origin: "viewport",
    },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ]);
  await keys(
    `seq -f 'line %g of a history that fills the pane, with words to wrap' 12000${ENTER}`,
  );
  await app.waitFor(
    async () =>
      (await shell("isAtPrompt(arguments[0])", left)) &&
      (await shell("lines(arguments[0])", left)).some((l) =>
        l.includes("line 12000 "),
      ),
    "the history to fill",
    60000,
  );

  const divider = `[data-testid=pane-divider][data-split-id][aria-orientation=${DOWN ? "horizontal" : "vertical"}]`;
  const [dx, dy, dw, dh] = await box(divider);
  const x0 = Math.round(dx + dw / 2);
  const y0 = Math.round(dy + dh / 2);
  const at = (offset) =>
    DOWN ? { x: x0, y: y0 + offset } : { x: x0 + offset, y: y0 };
  const moves = [];
  for (let sweep = 0; sweep < SWEEPS; sweep++) {
    for (let off = STEP_PX; off <= SPAN_PX; off += STEP_PX) moves.push(-off);
    for (let off = SPAN_PX - STEP_PX; off >= 0; off -= STEP_PX)
      moves.push(-off);
  }
  const perSweep = moves.length / SWEEPS;
  // The engine's own share of each step: every resize of the left pane's screen is timed.
  await app.execute(
    "const screen = window.__pendraShell.screen(arguments[0]); const resize = screen.resize; window.__resizeTimes = []; screen.resize = function (rows, cols) { const start = performance.now(); resize.call(this, rows, cols); const ms = performance.now() - start; window.__resizeTimes.push(ms); const frame = window.__frameSpent; if (frame) { frame.resizes++; frame.resizeMs += ms; } };",
    [left],
  );
  // Where the page's time goes outside the engine: assignments of a canvas's width or height
  // (each allocates a new drawing buffer), the WebGL calls themselves, and everything run in
  // animation-frame callbacks (the divider's moves with the render of the panes' layout). The
  // panes fit their boxes (engine resize, canvas sizing, drawing) in resize observers, after
  // the frame's layout. The same times are also summed per frame (`__frameSpent`): all that
  // started between one animation frame and the next, which is what made a long frame long.
  await app.execute(`
    const spent = (window.__dragSpent = { canvasSizing: 0, webgl: 0, frameCallbacks: 0 });
    const add = (key, ms) => {
      spent[key] += ms;
      if (window.__frameSpent) window.__frameSpent[key] += ms;
    };
    const proto = WebGL2RenderingContext.prototype;
    for (const name of Object.getOwnPropertyNames(proto)) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (!d || typeof d.value !== "function" || name === "constructor") continue;
      const call = d.value;
      proto[name] = function (...args) {
        const start = performance.now();
        try { return call.apply(this, args); } finally { add("webgl", performance.now() - start); }
      };
    }
    for (const key of ["width", "height"]) {
      const d = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, key);
      Object.defineProperty(HTMLCanvasElement.prototype, key, {
        configurable: true,
        get: d.get,
        set(value) {
          const start = performance.now();
          d.set.call(this, value);
          add("canvasSizing", performance.now() - start);
        },
      });
    }
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) =>
      request((time) => {
        const start = performance.now();
        try { callback(time); } finally { add("frameCallbacks", performance.now() - start); }
      });
  `);
  const results = [];
  let perf = null;
  if (PERF_OUT) {
    const web = descendantsOf(app.driver.pid).find((p) => p.name === "WebKitWebProces");
    perf = spawn(
      "perf",
      ["record", "-F", "499", "-g", "-p", String(web.pid), "-o", PERF_OUT],
      { stdio: "inherit" },
    );
    // perf attaches to each thread before the first sweep starts.
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  // CPU time of each thread of the application during the sweeps: the page's own thread
  // (script, style, layout, paint), the compositor's, the software GL's workers.
  const cpuSpent = new Map();
  // The gaps over MISSED_FRAME_MS of every sweep, with what was spent in each.
  const missedFrames = [];
  for (let sweep = 0; sweep < SWEEPS; sweep++) {
    const ticksBefore = threadTicks(app.driver.pid);
    await app.execute(
      `const fresh = () => ({ resizes: 0, resizeMs: 0, canvasSizing: 0, webgl: 0, frameCallbacks: 0 });
      window.__dragFrames = [];
      window.__frameSpent = fresh();
      const tick = (t) => {
        if (!window.__dragFrames) return;
        // What was spent since the frame before: it belongs to the gap that ends here.
        window.__dragFrames.push({ t, ...window.__frameSpent });
        window.__frameSpent = fresh();
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`,
    );
    const started = Date.now();
    await pointer([
      { type: "pointerMove", ...at(0), origin: "viewport" },
      { type: "pointerDown", button: 0 },
      ...moves
        .slice(sweep * perSweep, (sweep + 1) * perSweep)
        .map((offset) => ({
          type: "pointerMove",
          ...at(offset),
          origin: "viewport",
          duration: STEP_MS,
        })),
      { type: "pointerUp", button: 0 },
    ]);
    const seconds = (Date.now() - started) / 1000;
    for (const [key, value] of threadTicks(app.driver.pid))
      cpuSpent.set(
        key,
        (cpuSpent.get(key) ?? 0) + value - (ticksBefore.get(key) ?? 0),
      );
    const spent = await app.execute(
      "const s = window.__dragSpent; const out = { ...s }; for (const k of Object.keys(s)) s[k] = 0; return out;",
    );
    const frames = await app.execute(
      "const f = window.__dragFrames; window.__dragFrames = null; window.__frameSpent = null; return f;",
    );
    const resizes = (
      await app.execute(
        "const r = window.__resizeTimes; window.__resizeTimes = []; return r;",
      )
    ).sort((a, b) => a - b);
    // Each gap between frames with what was spent in it.
    const frameGaps = frames
      .slice(1)
      .map((frame, i) => ({ ...frame, ms: frame.t - frames[i].t }));
    const missed = frameGaps.filter((gap) => gap.ms > MISSED_FRAME_MS);
    missedFrames.push(...missed);
    const gaps = frameGaps.map((gap) => gap.ms).sort((a, b) => a - b);
    results.push({
      missed: missed.length,
      sweepMs: seconds * 1000,
      canvasSizing: spent.canvasSizing,
      webgl: spent.webgl,
      frameCallbacks: spent.frameCallbacks,
      resizeTotal: resizes.reduce((sum, t) => sum + t, 0),
      fps: frames.length / seconds,
      p95: gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.95))] ?? 0,
      longest: gaps[gaps.length - 1] ?? 0,
      resizes: resizes.length,
      resizeMedian: resizes[Math.floor(resizes.length / 2)] ?? 0,
      resizeP95:
        resizes[
          Math.min(resizes.length - 1, Math.floor(resizes.length * 0.95))
        ] ?? 0,
    });
  }
  if (perf) {
    perf.kill("SIGINT");
    await new Promise((resolve) => perf.on("exit", resolve));
  }
  const median = (key) =>
    results.map((r) => r[key]).sort((a, b) => a - b)[
      Math.floor(results.length / 2)
    ];
  const history = await shell("size(arguments[0])", left);
  console.log(
    `load average ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
  console.log(
    `divider drag ${DOWN ? "up and down" : "left and right"}, ${DOWN ? "top" : "left"} pane ${history.cols}x${history.rows} after the drag, 10,000 rows of history, ${perSweep} moves of ${STEP_PX} px every ${STEP_MS} ms per sweep`,
  );
  console.log(
    `frames per second ${median("fps").toFixed(1)}, p95 frame ${median("p95").toFixed(1)} ms, longest frame ${median("longest").toFixed(1)} ms (medians of ${SWEEPS} sweeps)`,
  );
  console.log(
    `engine resizes per sweep ${median("resizes")}, each ${median("resizeMedian").toFixed(1)} ms (median), p95 ${median("resizeP95").toFixed(1)} ms`,
  );
  console.log(
    `per sweep of ${median("sweepMs").toFixed(0)} ms: animation-frame callbacks (divider moves, layout render) ${median("frameCallbacks").toFixed(0)} ms; engine resizes ${median("resizeTotal").toFixed(0)} ms, canvas sizing ${median("canvasSizing").toFixed(0)} ms, WebGL calls ${median("webgl").toFixed(0)} ms (medians)`,
  );
  // What the missed frames spent their time on: the page's measured parts, and the rest
  // (style, layout, paint, the compositor, or the page's thread waiting for its turn).
  const parts = (gap) => {
    const rest =
      gap.ms - gap.resizeMs - gap.canvasSizing - gap.webgl - gap.frameCallbacks;
    return `engine resizes ${gap.resizeMs.toFixed(1)} ms (${gap.resizes}), canvas sizing ${gap.canvasSizing.toFixed(1)} ms, WebGL calls ${gap.webgl.toFixed(1)} ms, animation-frame callbacks ${gap.frameCallbacks.toFixed(1)} ms, the rest ${rest.toFixed(1)} ms`;
  };
  const missedCount = missedFrames.length;
  const mean = { ms: 0, resizes: 0, resizeMs: 0, canvasSizing: 0, webgl: 0, frameCallbacks: 0 };
  for (const gap of missedFrames)
    for (const key of Object.keys(mean)) mean[key] += gap[key] / missedCount;
  console.log(
    `missed frames (over ${MISSED_FRAME_MS} ms) per sweep ${median("missed")}` +
      (missedCount > 0
        ? `; a missed frame took ${mean.ms.toFixed(1)} ms (mean of ${missedCount}): ${parts({ ...mean, resizes: mean.resizes.toFixed(1) })}`
        : ""),
  );
  const longest = [...missedFrames].sort((a, b) => b.ms - a.ms).slice(0, 5);
  for (const gap of longest)
    console.log(`  frame of ${gap.ms.toFixed(1)} ms: ${parts(gap)}`);
  const tickMs = 10; // USER_HZ is 100 on Linux
  const busiest = [...cpuSpent]
    .map(([key, ticks]) => [key, (ticks * tickMs) / SWEEPS])
    .filter(([, ms]) => ms >= 20)
    .sort((a, b) => b[1] - a[1]);
  console.log(
    `CPU per sweep by process/thread (mean): ${busiest.map(([key, ms]) => `${key} ${ms.toFixed(0)} ms`).join(", ")}`,
  );
} finally {
  await app.close();
}
