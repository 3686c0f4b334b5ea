// Where one key's milliseconds go in pendra: XTest presses of "a" at an idle prompt (as the
// `keys` part of run.mjs does), with the page's own clock read at each step in between.
//
//   cmake --build build --target pendra screen_probe
//   node bench/terminal-vs-alacritty/keytrace.mjs [--samples 40]
//
// Per key, in wall-clock milliseconds from the press (medians over the samples):
//   event    the key event reaches the page (the event's own time stamp)
//   handler  the page's key handlers start
//   echo     the shell's echo is in the page (the output queue posts its parse task): the key's
//            way to the native side, the pty, the shell, the reader and the push back
//   frame    the display frame that draws it starts (its animation-frame callback)
//   drawn    that callback has drawn
//   seen     the screen shows it (screen_probe)
// The page is reached through WebDriver (automation mode), unlike run.mjs, so these are for
// splitting a figure, not for comparing with alacritty. The page's clock has a granularity of
// about a millisecond; the medians over many samples are steadier than that.
import { spawnSync } from "node:child_process";
import { resolve } from "node:path";
import { ensureDisplay, startPendra } from "../../e2e/harness.mjs";
import { loadAverage } from "../startup/run.mjs";
import { repository } from "../terminal-pane/streamsGenerator.mjs";

const args = process.argv.slice(2);
const at = args.indexOf("--samples");
const SAMPLES = at >= 0 ? Number(args[at + 1]) : 40;
const PROBE = resolve(
  repository,
  "build/bench/terminal-vs-alacritty/screen_probe",
);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The prompt: a magenta block, then a steady cursor (as in run.mjs).
const BASHRC = String.raw`PS1='\[\e[48;2;255;0;255m\]    \[\e[0m\] \[\e[2 q\]'
HISTFILE=/dev/null
`;

// Installed in the page: the times of key events, of the output queue's parse tasks (its
// MessageChannel posts carry a number; the interface's other users of MessageChannel post
// other values) and of animation-frame callbacks, with whether each drew with WebGL.
const HOOKS = `
  const now = () => performance.timeOrigin + performance.now();
  const trace = { keys: [], posts: [], frames: [] };
  window.__keyTrace = trace;
  addEventListener('keydown', (event) => {
    if (event.key === 'a') trace.keys.push({ handler: now(), event: performance.timeOrigin + event.timeStamp });
  }, true);
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (data, ...rest) {
    if (typeof data === 'number') trace.posts.push(now());
    return post.call(this, data, ...rest);
  };
  let drew = false;
  for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype]) {
    for (const name of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced']) {
      const original = proto[name];
      if (typeof original !== 'function') continue;
      proto[name] = function (...callArgs) { drew = true; return original.apply(this, callArgs); };
    }
  }
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const asked = now();
    return frame((stamp) => {
      const start = now();
      drew = false;
      callback(stamp);
      trace.frames.push({ asked, start, end: now(), drew });
    });
  };
  return true;`;

const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};

const display = await ensureDisplay();
const app = await startPendra({
  files: { ".bashrc": BASHRC },
  env: { SHELL: "/bin/bash" },
});
try {
  await app.waitFor(
    () => app.execute("return Boolean(window.__pendraTest?.isAtPrompt());"),
    "the prompt",
    30000,
  );
  await sleep(1000);
  await app.execute(HOOKS);
  const load = loadAverage();
  const probed = spawnSync(PROBE, ["keys", String(SAMPLES), "epoch"], {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  });
  if (probed.status !== 0)
    throw new Error(`screen_probe keys: ${probed.stdout}${probed.stderr}`);
  const presses = probed.stdout
    .trim()
    .split("\n")
    .map((line) => line.split(" ").map(Number));
  const trace = await app.execute("return window.__keyTrace;");
  const rows = [];
  for (const [took, pressed] of presses) {
    const key = trace.keys.find(
      (k) => k.event >= pressed - 2 && k.handler < pressed + took,
    );
    if (!key || took < 0) continue;
    const echo = trace.posts.find((t) => t >= key.handler);
    const frame =
      echo === undefined
        ? undefined
        : trace.frames.find((f) => f.start >= echo - 1 && f.drew);
    rows.push({
      event: key.event - pressed,
      handler: key.handler - pressed,
      echo: echo === undefined ? NaN : echo - pressed,
      asked: frame ? frame.asked - pressed : NaN,
      frame: frame ? frame.start - pressed : NaN,
      drawn: frame ? frame.end - pressed : NaN,
      seen: took,
    });
  }
  console.log(
    `pendra (automation mode), ${rows.length} of ${presses.length} presses traced, load ${load}`,
  );
  console.log("median ms from the XTest press:");
  for (const name of [
    "event",
    "handler",
    "echo",
    "asked",
    "frame",
    "drawn",
    "seen",
  ])
    console.log(
      `  ${name.padEnd(8)} ${median(rows.map((row) => row[name])).toFixed(1)}`,
    );
  console.log("median steps (ms):");
  const steps = [
    ["press → event", "event", null],
    ["event → echo in page", "echo", "event"],
    ["echo → frame asked", "asked", "echo"],
    ["frame asked → frame starts", "frame", "asked"],
    ["frame starts → drawn", "drawn", "frame"],
    ["drawn → seen", "seen", "drawn"],
  ];
  for (const [label, to, from] of steps)
    console.log(
      `  ${label.padEnd(28)} ${median(rows.map((row) => row[to] - (from ? row[from] : 0))).toFixed(1)}`,
    );
  if (args.includes("--rows"))
    for (const row of rows)
      console.log(
        JSON.stringify(row, (k, v) =>
          typeof v === "number" ? Math.round(v * 10) / 10 : v,
        ),
      );
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  await app.close();
}
