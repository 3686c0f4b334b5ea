// The main window's terminal pane in the real application: a login shell drawn by our renderer,
// typed into through WebDriver's key actions, read back from the screen model (the read-only
// `window.__pendraTest` hook) and from screenshots.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { decodePng } from './png.mjs';

const ENTER = '\uE007';
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let app;

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
const hook = (expression) => app.execute(`return window.__pendraTest.${expression};`);
const lines = () => hook('screenLines()');
const atPrompt = () => hook('isAtPrompt()');

const promptWith = (line, command) => line.endsWith(`# ${command}`) || line.endsWith(`$ ${command}`);
const isPrompt = (line) => /[#$]$/.test(line ?? '');

/** Types a command at the prompt and waits until the shell shows a new prompt below it. */
async function run(command) {
  await type(command + ENTER);
  return app.waitFor(async () => {
    if (!(await atPrompt())) return null;
    const screen = await lines();
    const { row } = await hook('cursor()');
    const at = screen.findLastIndex((line) => promptWith(line, command));
    return at >= 0 && row > at && isPrompt(screen[row]) ? screen : null;
  }, `the prompt after ${command}`);
}

/** The line right after the last line that shows `command` at a prompt. */
function outputOf(screen, command) {
  const at = screen.findLastIndex((line) => promptWith(line, command));
  assert.ok(at >= 0, `"${command}" is not on the screen:\n${screen.join('\n')}`);
  return screen[at + 1];
}

/** The canvas's top-left corner and one cell's size, in CSS pixels (screenshots are taken at the same scale). */
async function geometry() {
  const [left, top, cellWidth, cellHeight] = await app.execute(
    'const c = document.querySelector("[data-testid=terminal-pane] canvas"); const r = c.getBoundingClientRect(); return [r.left, r.top, Number(c.dataset.cellWidth), Number(c.dataset.cellHeight)];',
  );
  return { left, top, cellWidth, cellHeight };
}

/**
 * Runs `command`, finds the screen row showing `text`, and takes a screenshot once it is drawn
 * (kept in e2e/artifacts as `artifact`): the decoded picture, the cell geometry and the row.
 */
async function lineOnScreen(command, text, artifact) {
  const screen = await run(command);
  const row = screen.lastIndexOf(text);
  assert.ok(row >= 0, `no line ${JSON.stringify(text)} on the screen:\n${screen.join('\n')}`);
  await sleep(200);
  const shot = await app.screenshot();
  mkdirSync('e2e/artifacts', { recursive: true });
  writeFileSync(`e2e/artifacts/${artifact}`, shot);
  return { png: decodePng(shot), g: await geometry(), row };
}

/** Pixels of a row's first `count` cells that stand out from the background. */
function inkInRow(png, g, row, count, background) {
  let ink = 0;
  const y0 = Math.round(g.top + row * g.cellHeight);
  const x0 = Math.round(g.left);
  for (let y = y0; y < y0 + Math.floor(g.cellHeight); y++)
    for (let x = x0; x < x0 + Math.floor(count * g.cellWidth); x++) {
      const [r, gr, b] = png.at(x, y);
      if (Math.abs(r - background[0]) + Math.abs(gr - background[1]) + Math.abs(b - background[2]) > 150) ink++;
    }
  return ink;
}

before(async () => {
  app = await startPendra();
  await app.waitFor(async () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'the first prompt', 30000);
});

after(async () => {
  await app?.close();
});

test('the main window shows a prompt drawn by the cell renderer', async () => {
  const screen = await lines();
  assert.match(screen[0], /[#$] ?$/, `the first row is not a prompt: ${JSON.stringify(screen[0])}`);
  // The renderer is set up in steps of its own, after the shell may have printed its prompt.
  await app.waitFor(
    () => app.execute('return Boolean(window.__pendraStats?.()?.frameTiming.totalFrames);'),
    'the renderer to draw its first frame',
    30000,
  );
  const stats = await app.execute('return window.__pendraStats();');
  assert.equal(stats.webglVersion, 2);
  assert.ok(stats.frameTiming.totalFrames > 0, 'the renderer has drawn no frame');
  // The prompt is on the canvas only, not in the page's text.
  assert.equal(await app.execute('return document.body.innerText.includes("@");'), false);
  await app.waitFor(() => app.execute('return document.activeElement?.getAttribute("aria-label") === "Terminal input";'), 'the terminal input to have the focus');
});

test('typing echo hello and Enter shows hello on the screen and in a screenshot', async () => {
  const screen = await run('echo hello');
  assert.equal(outputOf(screen, 'echo hello'), 'hello');
  const row = screen.lastIndexOf('hello');
  const png = decodePng(await app.screenshot());
  mkdirSync('e2e/artifacts', { recursive: true });
  writeFileSync('e2e/artifacts/terminal-echo-hello.png', await app.screenshot());
  const background = (await app.execute('return getComputedStyle(document.querySelector("[data-testid=terminal-pane]")).backgroundColor;'))
    .match(/\d+/g)
    .map(Number);
  const g = await geometry();
  const hello = inkInRow(png, g, row, 5, background);
  const blank = inkInRow(png, g, row + 3, 5, background);
  assert.ok(hello > 40, `the hello row shows only ${hello} ink pixels`);
  assert.equal(blank, 0, 'a row below the prompt is not blank in the screenshot');
});

// The first emoji this page draws: pictographs of the Dingbats block are drawn in colour from
// the start, not as the missing-glyph box the atlas would then keep.
test('a check mark and a cross are drawn as colour emoji, the first emoji of the page', async () => {
  const { png, g, row } = await lineOnScreen("printf '\\u2705\\u274c\\n'", '\u2705\uFE0F\u274C\uFE0F', 'terminal-dingbats.png');
  // Pixels of a two-cell emoji that are clearly green (the check mark's box) or red (the cross).
  const count = (col, colour) => {
    let n = 0;
    const y0 = Math.round(g.top + row * g.cellHeight);
    const x0 = Math.round(g.left + col * g.cellWidth);
    for (let y = y0; y < y0 + Math.floor(g.cellHeight); y++)
      for (let x = x0; x < x0 + Math.floor(2 * g.cellWidth); x++) {
        const [r, gr, b] = png.at(x, y);
        if (colour === 'green' ? gr - r > 30 && gr - b > 60 : r - gr > 80 && r - b > 60) n++;
      }
    return n;
  };
  assert.ok(count(0, 'green') > 10, 'the check mark is not drawn in colour');
  assert.ok(count(2, 'red') > 10, 'the cross is not drawn in colour');
});

// A flag is one cluster the width of its first regional indicator, one cell: the font's picture
// is twice that wide, and must be drawn smaller inside the cell rather than cut to its left half.
test('a flag is drawn whole inside its one cell, with the next character beside it', async () => {
  const { png, g, row } = await lineOnScreen("printf '\\U1F1EF\\U1F1F5X\\n'", '\u{1F1EF}\u{1F1F5}X', 'terminal-flag.png');
  // The red disc of the Japanese flag, cell by cell.
  const red = (col) => {
    const xs = [];
    const y0 = Math.round(g.top + row * g.cellHeight);
    const x0 = Math.round(g.left + col * g.cellWidth);
    for (let y = y0; y < y0 + Math.floor(g.cellHeight); y++)
      for (let x = x0; x < x0 + Math.floor(g.cellWidth); x++) {
        const [r, gr, b] = png.at(x, y);
        if (r > 140 && gr < 110 && b < 110 && r - gr > 60) xs.push(x - x0);
      }
    return xs;
  };
  const disc = red(0);
  assert.ok(disc.length > 0, 'the flag cell shows no red disc');
  const middle = disc.reduce((sum, x) => sum + x, 0) / disc.length / g.cellWidth;
  assert.ok(middle > 0.3 && middle < 0.7, `the disc sits at ${middle.toFixed(2)} of the cell, not in its middle: the flag is cut`);
  assert.equal(red(1).length, 0, 'the flag spills into the X cell');
  const background = (await app.execute('return getComputedStyle(document.querySelector("[data-testid=terminal-pane]")).backgroundColor;'))
    .match(/\d+/g)
    .map(Number);
  assert.ok(inkInRow(png, { ...g, left: g.left + g.cellWidth }, row, 1, background) > 5, 'no X right after the flag');
});

test('resizing the window changes stty size', async () => {
  const before = await hook('size()');
  assert.equal(outputOf(await run('stty size'), 'stty size'), `${before.rows} ${before.cols}`);
  const rect = await app.call('GET', '/window/rect');
  await app.call('POST', '/window/rect', { width: rect.width - 240, height: rect.height - 160 });
  const after = await app.waitFor(async () => {
    const size = await hook('size()');
    return size.rows < before.rows && size.cols < before.cols ? size : null;
  }, 'the grid to follow the window');
  // The session gets the new size after its pause.
  await sleep(400);
  assert.equal(outputOf(await run('stty size'), 'stty size'), `${after.rows} ${after.cols}`);
});

test('Ctrl+C stops yes and the prompt comes back at once', async (t) => {
  await type('yes' + ENTER);
  await app.waitFor(async () => !(await atPrompt()) && (await lines()).filter((line) => line === 'y').length > 5, 'yes to fill the screen');
  await sleep(300);
  // Timed inside the page, from the key event to the first frame that shows the prompt again,
  // so WebDriver's own round trips do not count. Printed, not asserted: on a loaded machine the
  // figure says more about the machine than about the terminal.
  await app.execute(`
    const watch = (window.__ctrlCWatch = { pressed: 0, prompt: 0 });
    window.addEventListener('keydown', (event) => {
      if (event.ctrlKey && event.key.toLowerCase() === 'c' && !watch.pressed) watch.pressed = performance.now();
    }, { capture: true });
    const look = () => {
      if (watch.pressed && window.__pendraTest.isAtPrompt()) { watch.prompt = performance.now(); return; }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);`);
  await chord(CONTROL, 'c');
  await app.waitFor(async () => (await atPrompt()) && isPrompt((await lines())[(await hook('cursor()')).row]), 'the prompt after Ctrl+C', 30000);
  const watch = await app.waitFor(async () => {
    const seen = await app.execute('return window.__ctrlCWatch;');
    return seen.prompt ? seen : null;
  }, 'the page to see the prompt');
  t.diagnostic(`the prompt came back ${Math.round(watch.prompt - watch.pressed)} ms after Ctrl+C`);
  const stopped = await lines();
  await sleep(300);
  assert.deepEqual(await lines(), stopped, 'output went on after the prompt came back');
  assert.equal(await hook('backlogBytes()'), 0);
});

test('a selection is copied with Ctrl+Shift+C and pasted with Ctrl+Shift+V', async () => {
  const screen = await run('echo copy_me');
  const row = screen.lastIndexOf('copy_me');
  const g = await geometry();
  const x = Math.round(g.left + g.cellWidth * 2.5);
  const y = Math.round(g.top + g.cellHeight * (row + 0.5));
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await app.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, ...click, ...click] }],
  });
  await chord(CONTROL, SHIFT, 'c');
  await chord(CONTROL, SHIFT, 'v');
  await app.waitFor(async () => (await lines()).some((line) => /[#$] copy_me$/.test(line)), 'the pasted word at the prompt');
  await chord(CONTROL, 'u');
});

// A shell that ends with a failure keeps its pane with the end banner; a clean end removes the
// pane instead (the workspace test covers that).
test('exit 3 shows the end of the shell, and a restart brings a new prompt', async () => {
  await type('exit 3' + ENTER);
  const text = await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=shell-exit-text]")?.textContent ?? null;'),
    'the end banner',
  );
  assert.match(text, /^The shell exited with code 3\.$/);
  writeFileSync('e2e/artifacts/terminal-exit.png', await app.screenshot());
  await app.execute('[...document.querySelectorAll("button")].find((b) => b.textContent === "Restart shell").click();');
  await app.waitFor(async () => (await app.execute('return Boolean(window.__pendraTest?.isAtPrompt());')), 'a new prompt');
  assert.equal(await app.execute('return document.querySelector("[data-testid=shell-exit-banner]");'), null);
});
