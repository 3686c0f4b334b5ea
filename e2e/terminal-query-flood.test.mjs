// A program that floods the terminal with cursor-position queries (ESC [ 6 n) and never reads
// the answers. Regression: the answers piled up in front of the keys; the shell that followed
// read them all as typed input, and after Ctrl+C the prompt stayed unusable for minutes. Pressed
// in the middle of the flood, Ctrl+C brought a prompt full of "2R2R2R" that took no command:
// the rest of the flood, parsed after the key, was answered again.
//
// The time from Ctrl+C to the prompt is printed, not asserted: on a loaded machine it says more
// about the machine than about the terminal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const ENTER = '\uE007';
const CONTROL = '\uE009';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let app;

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
const hook = (expression) => app.execute(`return window.__pendraTest.${expression};`);
const lines = () => hook('screenLines()');
const atPrompt = () => hook('isAtPrompt()');

// Two million queries, then a line the test can wait for. The system's own interpreter: a
// version manager's wrapper first on PATH can take seconds to start on a busy machine.
const FLOOD =
  `/usr/bin/python3 -c "import os; [os.write(1, b'\\x1b[6n'*100000) for _ in range(20)]; ` +
  `os.write(1, b'flood' + b'-over')"`;

before(async () => {
  app = await startPendra();
  await app.waitFor(async () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'the first prompt', 30000);
  // The flood starts once the renderer is set up and has drawn: what is measured here is the
  // flood, not the start-up.
  await app.waitFor(
    () => app.execute('return Boolean(window.__pendraStats?.()?.frameTiming.totalFrames);'),
    'the renderer to draw its first frame',
    60000,
  );
});

after(async () => {
  await app?.close();
});

async function clear() {
  await type('clear' + ENTER);
  await app.waitFor(async () => (await atPrompt()) && (await lines()).filter((line) => line.trim()).length === 1, 'a clear screen', 30000);
}

// Presses Ctrl+C and waits for a prompt line with nothing typed on it; answers how long it took,
// timed inside the page from the key to the first frame that shows that prompt.
async function interruptToCleanPrompt(t) {
  await app.execute(`
    const watch = (window.__ctrlCWatch = { pressed: 0, prompt: 0 });
    window.addEventListener('keydown', (event) => {
      if (event.ctrlKey && event.key.toLowerCase() === 'c' && !watch.pressed) watch.pressed = performance.now();
    }, { capture: true });
    const look = () => {
      const test = window.__pendraTest;
      const row = test.screenLines()[test.cursor().row] ?? '';
      if (watch.pressed && test.isAtPrompt() && /[#$] ?$/.test(row)) { watch.prompt = performance.now(); return; }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);`);
  await chord(CONTROL, 'c');
  let watch;
  try {
    watch = await app.waitFor(async () => {
      const seen = await app.execute('return window.__ctrlCWatch;');
      return seen.prompt ? seen : null;
    }, 'a clean prompt after Ctrl+C', 60000);
  } catch (failure) {
    const screen = (await lines()).filter((line) => line.trim());
    throw new Error(`${failure.message}; the screen ends with ${JSON.stringify(screen.slice(-3)).slice(0, 600)}`);
  }
  t.diagnostic(`the prompt came back ${Math.round(watch.prompt - watch.pressed)} ms after Ctrl+C`);
  // Nothing the flood asked for arrives later as keys: the prompt line stays empty…
  await sleep(1000);
  const screen = await lines();
  const row = screen[(await hook('cursor()')).row] ?? '';
  assert.match(row, /[#$] ?$/, `the prompt line took keys nobody typed: ${row.slice(0, 200)}`);
  // …and takes a command.
  await type('echo o""k' + ENTER);
  await app.waitFor(async () => (await lines()).some((line) => line.trim() === 'ok'), 'the output of echo ok', 30000);
}

test('after two million unread cursor-position queries, Ctrl+C gives a usable prompt', async (t) => {
  await type(FLOOD + ENTER);
  // The worst case: the program has written everything and ended, and what it left is parsed.
  // The line discipline echoes the answers that reached the program's input, as many as came
  // before they were dropped, so the last line can wrap anywhere: rows are joined.
  await app.waitFor(async () => (await lines()).join('').includes('flood-over'), 'the end of the flood', 180000);
  await app.waitFor(async () => (await hook('backlogBytes()')) === 0, 'the flood to be parsed', 120000);
  await sleep(1000);
  await interruptToCleanPrompt(t);
});

test('Ctrl+C in the middle of the flood gives a usable prompt', async (t) => {
  await clear();
  await type(FLOOD + ENTER);
  await app.waitFor(async () => (await hook('backlogBytes()')) > 0, 'the flood to arrive', 60000);
  await interruptToCleanPrompt(t);
});
