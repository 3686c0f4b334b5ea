// Key-to-echo latency of a terminal pane in the real application (under Xvfb, through the
// end-to-end harness): first with one pane alone in its tab, then with four visible panes in one
// tab while three of them run `yes`. Each of 50 keys is timed inside the page, from the key event
// to the first animation frame whose screen model holds the echoed character, so WebDriver's own
// round trips do not count.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPendra } from '../../e2e/harness.mjs';

const KEYS = 50;
const ENTER = '\uE007';
const CONTROL = '\uE009';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// PENDRA_BENCH_SETTINGS may hold a settings document to start with, such as
// {"steadyTabs": true, "cursorBlink": false}, to see what animations cost.
let home;
if (process.env.PENDRA_BENCH_SETTINGS) {
  home = mkdtempSync(join(tmpdir(), 'pendra-e2e-'));
  const folder = join(home, '.local/share/com.pendra.app');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(JSON.parse(process.env.PENDRA_BENCH_SETTINGS)));
}
const app = await startPendra({ home });
const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const press = (value) => keys([{ type: 'keyDown', value }, { type: 'keyUp', value }]);
const type = async (text) => {
  for (const value of text) await press(value);
};
const activeTab = async () => {
  const state = await shell('layout()');
  const workspace = state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  return workspace.tabs.find((t) => t.id === workspace.activeTabId);
};
// A pane whose width changed has re-wrapped its text and forgotten its prompt marks, so a
// prompt is also recognised by the line the cursor stands on.
const atPrompt = (paneId) =>
  app.waitFor(
    async () =>
      (await shell('isAtPrompt(arguments[0])', paneId)) ||
      /[#$] ?$/.test((await shell('lines(arguments[0])', paneId))?.[await shell('cursorRow(arguments[0])', paneId)] ?? ''),
    `a prompt in ${paneId}`,
    30000,
  );
const focus = (paneId) =>
  app.execute(
    'const r = document.querySelector(`[data-pane-box="${arguments[0]}"]`).getBoundingClientRect();' +
      'document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).dispatchEvent(new MouseEvent("click", { bubbles: true }));',
    [paneId],
  );

/** Times KEYS keys typed at the prompt of `paneId`; returns the latencies in milliseconds. */
async function measure(paneId) {
  await focus(paneId);
  await sleep(300);
  await app.execute(
    `const paneId = arguments[0];
     const watch = (window.__echoWatch = { expect: '', typed: '', start: 0, results: [], frames: 0, since: performance.now() });
     window.addEventListener('keydown', (event) => {
       if (watch.expect !== '' && event.key === watch.expect && watch.start === 0) watch.start = performance.now();
     }, { capture: true });
     const look = () => {
       watch.frames++;
       if (watch.start !== 0) {
         const hook = window.__pendraShell;
         const line = hook.lines(paneId)?.[hook.cursorRow(paneId)] ?? '';
         if (line.endsWith(watch.typed + watch.expect)) {
           watch.results.push(performance.now() - watch.start);
           watch.typed += watch.expect;
           watch.expect = '';
           watch.start = 0;
         }
       }
       requestAnimationFrame(look);
     };
     requestAnimationFrame(look);`,
    [paneId],
  );
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const clearLine = () =>
    keys([{ type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'u' }, { type: 'keyUp', value: 'u' }, { type: 'keyUp', value: CONTROL }]);
  for (let i = 0; i < KEYS; i++) {
    // The typed line is emptied every 20 keys so it never wraps in a narrow pane.
    if (i > 0 && i % 20 === 0) {
      await clearLine();
      await app.waitFor(
        () => app.execute('const h = window.__pendraShell; return /[#$] ?$/.test(h.lines(arguments[0])[h.cursorRow(arguments[0])] ?? "");', [paneId]),
        'the cleared line',
      );
      await app.execute('window.__echoWatch.typed = "";');
    }
    const key = letters[i % letters.length];
    await app.execute('window.__echoWatch.expect = arguments[0];', [key]);
    await press(key);
    await app.waitFor(
      () => app.execute('return window.__echoWatch.results.length === arguments[0];', [i + 1]),
      `the echo of key ${i + 1}`,
      10000,
    );
    await sleep(20 + Math.random() * 30);
  }
  const [results, fps] = await app.execute(
    'const w = window.__echoWatch; return [w.results, (w.frames * 1000) / (performance.now() - w.since)];',
  );
  await clearLine();
  results.fps = fps;
  return results;
}

function figures(label, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  console.log(
    `${label.padEnd(44)} p50 ${at(0.5).toFixed(1).padStart(6)} ms   p95 ${at(0.95).toFixed(1).padStart(6)} ms   max ${sorted.at(-1).toFixed(1).padStart(6)} ms   (${samples.length} keys, page at ${samples.fps.toFixed(0)} frames/s)`,
  );
}

try {
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
  const alone = (await activeTab()).activePaneId;
  await atPrompt(alone);
  await sleep(1000);
  const single = await measure(alone);

  // A new tab split into four: left and right, each split top and bottom.
  await shell('operations.newTab()');
  const tab = await activeTab();
  const a = tab.activePaneId;
  await atPrompt(a);
  await shell('operations.splitActivePane("vertical")');
  const b = (await activeTab()).activePaneId;
  await shell('operations.splitActivePane("horizontal")');
  const c = (await activeTab()).activePaneId;
  await shell('operations.focusPaneInDirection("left")');
  await shell('operations.splitActivePane("horizontal")');
  const d = (await activeTab()).activePaneId;
  const panes = [a, b, c, d];
  for (const pane of panes) await atPrompt(pane);
  for (const pane of [a, b, c]) {
    await focus(pane);
    await sleep(200);
    await type('yes' + ENTER);
  }
  await sleep(2000);
  const size = await app.execute('return [innerWidth, innerHeight];');
  const flooded = await measure(d);
  for (const pane of [a, b, c]) {
    await focus(pane);
    await sleep(100);
    await keys([{ type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'c' }, { type: 'keyUp', value: 'c' }, { type: 'keyUp', value: CONTROL }]);
  }

  console.log(`key to echo in a terminal pane, window ${size[0]}x${size[1]}`);
  figures('one pane alone', single);
  figures('4 visible panes, 3 running yes (4th pane)', flooded);
} finally {
  await app.close();
}
