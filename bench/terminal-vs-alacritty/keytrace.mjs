// Where one key's milliseconds go in pendra: XTest presses of "a" at an idle prompt (as the
// `keys` part of run.mjs does), with the page's own clock read at each step in between.
//
//   cmake --build build --target pendra screen_probe
//   node bench/terminal-vs-alacritty/keytrace.mjs [--samples 40] [--rows] [--steady-tabs]
//
// Per key, in wall-clock milliseconds from the press (medians over the samples):
//   handler  the page's key handlers start
//   echo     the shell's echo is in the page (the bridge decodes the piece that holds it): the
//            key's way to the native side, the pty, the shell, the reader and the push back
//   drawn    the last WebGL draw call before the screen changed (and whether it was made inside
//            an animation frame)
//   seen     the screen shows it (screen_probe): the rendering update, the compositor, the
//            window and the X server
// The page is reached through WebDriver (automation mode), unlike run.mjs, so these are for
// splitting a figure, not for comparing with alacritty. The page's clock has a granularity of
// about a millisecond; the medians over many samples are steadier than that.
import { spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import { ensureDisplay, startPendra } from '../../e2e/harness.mjs';
import { loadAverage } from '../startup/run.mjs';
import { repository } from '../terminal-pane/streamsGenerator.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--samples');
const SAMPLES = at >= 0 ? Number(args[at + 1]) : 40;
const PROBE = resolve(repository, 'build/bench/terminal-vs-alacritty/screen_probe');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The prompt: a magenta block, then a steady cursor (as in run.mjs).
const BASHRC = String.raw`PS1='\[\e[48;2;255;0;255m\]    \[\e[0m\] \[\e[2 q\]'
HISTFILE=/dev/null
`;

// Installed in the page: the times of key events, of the bridge decoding a piece of a stream
// (the echo coming in) and of WebGL draw calls, with whether each was made inside an
// animation frame.
const HOOKS = `
  const now = () => performance.timeOrigin + performance.now();
  const trace = { keys: [], pieces: [], draws: [] };
  window.__keyTrace = trace;
  addEventListener('keydown', (event) => {
    if (event.key === 'a') trace.keys.push(now());
  }, true);
  const wrap = (owner, name, record) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function (...callArgs) {
      const result = original.apply(this, callArgs);
      record();
      return result;
    };
  };
  wrap(Uint8Array, 'fromBase64', () => trace.pieces.push(now()));
  wrap(window, 'atob', () => trace.pieces.push(now()));
  let inFrame = false;
  for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype])
    for (const name of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced'])
      wrap(proto, name, () => trace.draws.push({ at: now(), inFrame }));
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    frame((stamp) => {
      inFrame = true;
      try {
        callback(stamp);
      } finally {
        inFrame = false;
      }
    });
  return true;`;

const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};

const display = await ensureDisplay();
// --steady-tabs: the tab's title does not shimmer while output comes (every echo is output).
const files = { '.bashrc': BASHRC };
if (args.includes('--steady-tabs'))
  files['.local/share/com.pendra.app/settings.json'] = JSON.stringify({ steadyTabs: true });
const app = await startPendra({ files, env: { SHELL: '/bin/bash' } });
try {
  await app.waitFor(
    () => app.execute('return Boolean(window.__pendraTest?.isAtPrompt());'),
    'the prompt',
    30000,
  );
  await sleep(1000);
  await app.execute(HOOKS);
  // On a busy machine the prompt can reach the screen well after the page has parsed it.
  const probeEnv = { ...process.env, DISPLAY: display };
  spawnSync(PROBE, ['wait', '30000'], { env: probeEnv, encoding: 'utf8' });
  const load = loadAverage();
  const probed = spawnSync(PROBE, ['keys', String(SAMPLES), 'epoch'], {
    env: probeEnv,
    encoding: 'utf8',
  });
  if (probed.status !== 0) throw new Error(`screen_probe keys: ${probed.stdout}${probed.stderr}`);
  const presses = probed.stdout
    .trim()
    .split('\n')
    .map((line) => line.split(' ').map(Number));
  const trace = await app.execute('return window.__keyTrace;');
  // The tab title's shimmer runs only in a focused window.
  const focused = await app.execute("return document.querySelector('.window-focused') !== null;");
  const rows = [];
  for (const [took, pressed] of presses) {
    if (took < 0) continue;
    const key = trace.keys.find((t) => t >= pressed - 2 && t < pressed + took);
    if (key === undefined) continue;
    const echo = trace.pieces.find((t) => t >= key);
    // The last draw call before the screen changed: the drawing that showed the echo.
    const draws = trace.draws.filter(
      (d) => echo !== undefined && d.at >= echo && d.at <= pressed + took,
    );
    const drawn = draws[draws.length - 1];
    rows.push({
      handler: key - pressed,
      echo: echo === undefined ? NaN : echo - pressed,
      drawn: drawn ? drawn.at - pressed : NaN,
      inFrame: drawn ? drawn.inFrame : null,
      seen: took,
    });
  }
  console.log(
    `pendra (automation mode), ${rows.length} of ${presses.length} presses traced, load ${load}, window ${focused ? 'focused' : 'not focused'}`,
  );
  console.log(
    `echoes drawn inside an animation frame: ${rows.filter((row) => row.inFrame).length} of ${rows.length}`,
  );
  console.log('median ms from the XTest press:');
  for (const name of ['handler', 'echo', 'drawn', 'seen'])
    console.log(`  ${name.padEnd(8)} ${median(rows.map((row) => row[name])).toFixed(1)}`);
  console.log('median steps (ms):');
  for (const [label, to, from] of [
    ['press → key handler', 'handler', null],
    ['key handler → echo in page', 'echo', 'handler'],
    ['echo → drawn', 'drawn', 'echo'],
    ['drawn → seen', 'seen', 'drawn'],
  ])
    console.log(
      `  ${label.padEnd(28)} ${median(rows.map((row) => row[to] - (from ? row[from] : 0))).toFixed(1)}`,
    );
  if (args.includes('--rows')) for (const row of rows) console.log(JSON.stringify(row));
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  await app.close();
}
