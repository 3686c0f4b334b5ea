// A program that floods the terminal with cursor-position queries (ESC [ 6 n) and never reads
// the answers. Regression: the answers piled up in front of the keys; the shell that followed
// read them all as typed input, and after Ctrl+C the prompt stayed unusable for minutes.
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

before(async () => {
  app = await startPendra();
  await app.waitFor(async () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'the first prompt', 30000);
});

after(async () => {
  await app?.close();
});

test('after two million unread cursor-position queries, Ctrl+C gives a usable prompt within a second', async () => {
  await type(`python3 -c "import os; [os.write(1, b'\\x1b[6n'*100000) for _ in range(20)]"` + ENTER);
  await app.waitFor(async () => !(await atPrompt()), 'the flood to start');
  // The worst case: the program has written everything and ended, and what it left is parsed.
  await app.waitFor(async () => (await hook('backlogBytes()')) === 0, 'the flood to be parsed', 120000);
  await sleep(1000);
  // Timed inside the page, from the key to the first frame that shows the prompt again.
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
  const watch = await app.waitFor(async () => {
    const seen = await app.execute('return window.__ctrlCWatch;');
    return seen.prompt ? seen : null;
  }, 'the prompt after Ctrl+C', 120000);
  const elapsed = Math.round(watch.prompt - watch.pressed);
  assert.ok(elapsed < 1000, `the prompt came back ${elapsed} ms after Ctrl+C (limit 1000 ms)`);
  // And it takes a command.
  await type('echo ok' + ENTER);
  await app.waitFor(async () => (await lines()).includes('ok'), 'the output of echo ok', 30000);
});
