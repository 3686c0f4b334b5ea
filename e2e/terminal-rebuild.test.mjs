// The terminal pane keeps drawing when its renderer is built again on the same canvas (a new
// font from the configuration file) and when settings.json holds values of the wrong type.
// Both run the real application: the webview's WebGL, the settings files in a fresh HOME and a
// real login shell. What is drawn is read back from screenshots of the window.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, test } from 'node:test';
import { startPendra, writeHomeFiles } from './harness.mjs';
import { decodePng } from './png.mjs';

const ENTER = '\uE007';
const SETTINGS_FILE = '.local/share/com.pendra.app/settings.json';
const CONFIG_FILE = '.config/pendra/config';
const LOG_FILE = '.local/state/pendra/pendra.log';

let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
});

const hook = (expression) => app.execute(`return window.__pendraTest.${expression};`);
const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));

async function startAtPrompt(options) {
  app = await startPendra(options);
  await app.waitFor(
    () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'),
    'the first prompt',
    30000,
  );
}

const bannerText = () =>
  app.execute('return document.querySelector("[data-testid=terminal-error-banner]")?.textContent ?? null;');

/** The canvas's top-left corner and one cell's size in CSS pixels (screenshots are taken at that scale). */
async function geometry() {
  const [left, top, cellWidth, cellHeight] = await app.execute(
    'const c = document.querySelector("[data-testid=terminal-pane] canvas"); const r = c.getBoundingClientRect(); return [r.left, r.top, Number(c.dataset.cellWidth), Number(c.dataset.cellHeight)];',
  );
  return { left, top, cellWidth, cellHeight };
}

/** Screenshot pixels of a row's first `count` cells that stand out from the pane's background. */
async function inkInRow(row, count) {
  const png = decodePng(await app.screenshot());
  const background = (
    await app.execute('return getComputedStyle(document.querySelector("[data-testid=terminal-pane]")).backgroundColor;')
  )
    .match(/\d+/g)
    .map(Number);
  const g = await geometry();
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

/** The window loses the focus and regains it, as when the user switches away and back. */
async function refocusWindow() {
  const rect = await app.call('GET', '/window/rect');
  await app.execute('window.__refocused = false; window.addEventListener("focus", () => (window.__refocused = true), { once: true });');
  await app.call('POST', '/window/minimize', {});
  await app.call('POST', '/window/rect', rect);
  await app.waitFor(() => app.execute('return window.__refocused;'), 'the window to regain the focus');
}

/**
 * The prompt row (where the cursor is) is drawn: its text leaves ink on the screen. The shell's
 * prompt can reach the screen's state before the renderer's first frame, so this waits a while
 * for the ink.
 */
async function assertPromptDrawn(what) {
  let ink = 0;
  await app
    .waitFor(async () => {
      const { row, col } = await hook('cursor()');
      ink = await inkInRow(row, Math.max(1, col - 1));
      return ink > 40;
    }, `${what}: the prompt drawn`, 10000)
    .catch(() => {});
  assert.ok(ink > 40, `${what}: the prompt row shows only ${ink} ink pixels`);
}

/** Types `echo ok`, waits for its output, and checks that the output row is drawn. */
async function echoOk() {
  await type('echo ok' + ENTER);
  const row = await app.waitFor(async () => {
    const lines = await hook('screenLines()');
    const at = lines.findIndex((line, i) => line === 'ok' && /[#$] echo ok$/.test(lines[i - 1] ?? ''));
    return at >= 0 && (await hook('isAtPrompt()')) ? { at } : null;
  }, 'the output of echo ok');
  const ink = await inkInRow(row.at, 2);
  assert.ok(ink > 10, `the row of "ok" shows only ${ink} ink pixels`);
}

// A new font rebuilt the renderer on the canvas whose context the old renderer had just handed
// back: the new one got that lost context, failed to compile its shaders and left the pane
// blank under "Terminal session unavailable".
test('a font size set in the configuration file takes effect on refocus and the pane keeps drawing', async () => {
  await startAtPrompt();
  const before = await geometry();
  await assertPromptDrawn('before the change');

  writeHomeFiles(app.home, { [CONFIG_FILE]: 'font-size = 18\n' });
  await refocusWindow();
  await app.waitFor(async () => (await geometry()).cellHeight > before.cellHeight + 1, 'the larger font');
  // The new renderer draws once its context is back (a task or two later), or fails visibly.
  const outcome = await app.waitFor(async () => {
    const banner = await bannerText();
    if (banner !== null) return { banner };
    const stats = await app.execute('return window.__pendraStats?.() ?? null;');
    return stats && stats.frameTiming.totalFrames > 0 ? { banner } : null;
  }, 'a frame of the new renderer');
  assert.equal(outcome.banner, null);
  await assertPromptDrawn('after the change');
  mkdirSync('e2e/artifacts', { recursive: true });
  writeFileSync('e2e/artifacts/terminal-font-rebuilt.png', await app.screenshot());
  await echoOk();
  assert.equal(await bannerText(), null);
});

// `"fontFamily": null` in settings.json threw while the pane was drawn: no terminal at all, on
// every start.
test('settings.json with "fontFamily": null still starts a working terminal and stays as written', async () => {
  const written = '{"fontFamily": null}\n';
  await startAtPrompt({ files: { [SETTINGS_FILE]: written } });
  assert.equal(await bannerText(), null);
  await assertPromptDrawn('with a null font family');
  await echoOk();
  assert.equal(readFileSync(join(app.home, SETTINGS_FILE), 'utf8'), written);
  const log = await app.waitFor(() => {
    const text = readFileSync(join(app.home, LOG_FILE), 'utf8');
    return text.includes('fontFamily') ? text : null;
  }, 'the diagnostic line naming fontFamily');
  assert.match(log, /warn settings .*fontFamily/);
});
