// The terminal pane's features in the real application: a printed link opened through the
// system opener (a stand-in xdg-open on PATH records its argument), search in the scrollback,
// a runnable command placed on the prompt line by a click, a multi-line paste with emoji into
// cat under bracketed paste, dropped images and files typed as paths, and Markdown headings
// drawn taller.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const ENTER = '\uE007';
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let app;
const stand_in = mkdtempSync(join(tmpdir(), 'pendra-opener-'));
const openedLog = join(stand_in, 'opened.log');

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
const hook = (expression) => app.execute(`return window.__pendraTest.${expression};`);
const lines = () => hook('screenLines()');
const atPrompt = () => hook('isAtPrompt()');
const promptWith = (line, command) => line.endsWith(`# ${command}`) || line.endsWith(`$ ${command}`);
const isPrompt = (line) => /[#$]$/.test(line ?? '');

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

async function promptLine() {
  const { row } = await hook('cursor()');
  return (await lines())[row];
}

/** The centre of a cell in viewport CSS pixels. */
async function cellCentre(row, col) {
  const [left, top, cellWidth, cellHeight] = await app.execute(
    'const c = document.querySelector("[data-testid=terminal-pane] canvas"); const r = c.getBoundingClientRect(); return [r.left, r.top, Number(c.dataset.cellWidth), Number(c.dataset.cellHeight)];',
  );
  return { x: Math.round(left + (col + 0.5) * cellWidth), y: Math.round(top + (row + 0.5) * cellHeight) };
}

async function click(row, col, { control = false } = {}) {
  const { x, y } = await cellCentre(row, col);
  const pointer = {
    type: 'pointer',
    id: 'mouse',
    parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pointerMove', x, y, origin: 'viewport' },
      { type: 'pause', duration: 50 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
      { type: 'pause', duration: 0 },
    ],
  };
  const key = {
    type: 'key',
    id: 'keyboard',
    actions: control
      ? [{ type: 'keyDown', value: CONTROL }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: CONTROL }]
      : [{ type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }],
  };
  await app.call('POST', '/actions', { actions: [key, pointer] });
  await app.call('DELETE', '/actions');
}

async function clearLine() {
  await chord(CONTROL, 'c');
  await app.waitFor(async () => (await atPrompt()) && isPrompt(await promptLine()), 'an empty prompt');
}

before(async () => {
  const bin = join(stand_in, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${openedLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  app = await startPendra({ env: { PATH: `${bin}:${process.env.PATH}` } });
  await app.waitFor(async () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'the first prompt', 30000);
});

after(async () => {
  await app?.close();
  rmSync(stand_in, { recursive: true, force: true });
});

test('Ctrl+click on a printed URL opens it through xdg-open after the warning', async () => {
  const screen = await run("printf 'go https://example.com/e2e-%s now\\n' link");
  const row = screen.findLastIndex((line) => line === 'go https://example.com/e2e-link now');
  assert.ok(row >= 0, screen.join('\n'));
  // A plain click opens nothing.
  await click(row, 8);
  await sleep(300);
  assert.equal(await app.execute('return Boolean(document.querySelector("[data-testid=external-link-warning]"));'), false);
  await click(row, 8, { control: true });
  const shown = await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=link-target]")?.textContent ?? null;'),
    'the warning',
  );
  assert.equal(shown, 'https://example.com/e2e-link');
  await app.execute('[...document.querySelectorAll("[data-testid=external-link-warning] button")].find((b) => b.textContent === "Open link").click();');
  const opened = await app.waitFor(
    () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8') || null : null),
    'the stand-in opener to run',
  );
  assert.equal(opened, '1|https://example.com/e2e-link\n');
});

test('hovering a local image path shows its preview', async () => {
  // A 1×1 PNG.
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  writeFileSync(join(stand_in, 'dot.png'), png);
  const screen = await run(`printf '%s\\n' '${join(stand_in, 'dot.png')}'`);
  const row = screen.findLastIndex((line) => line === join(stand_in, 'dot.png'));
  assert.ok(row >= 0, screen.join('\n'));
  const { x, y } = await cellCentre(row, 3);
  await app.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }] }],
  });
  const src = await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=image-preview] img")?.getAttribute("src") ?? null;'),
    'the preview image',
  );
  assert.equal(src, `data:image/png;base64,${png.toString('base64')}`);
  const { x: awayX, y: awayY } = await cellCentre(0, 70);
  await app.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: awayX, y: awayY, origin: 'viewport' }] }],
  });
  await app.waitFor(async () => !(await app.execute('return Boolean(document.querySelector("[data-testid=image-preview]"));')), 'the preview to hide');
});

test('search finds a word in the scrollback and scrolls to it', async () => {
  // The command line scrolls away with the output, so the end of the output is awaited.
  await type("printf 'needle-%s\\n' scrollback; seq 1 120" + ENTER);
  await app.waitFor(async () => (await atPrompt()) && (await lines()).includes('120'), 'the output of seq');
  await chord(CONTROL, SHIFT, 'f');
  await app.waitFor(() => app.execute('return document.activeElement?.getAttribute("aria-label") === "Search scrollback";'), 'the search field');
  await type('needle-scrollback');
  await app.waitFor(async () => (await app.text('[data-testid=search-counter]')) === '1/1' || null, 'one match');
  const visible = await lines();
  assert.ok(visible.includes('needle-scrollback'), `the match is not shown:\n${visible.join('\n')}`);
  await keys([{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }]);
  await app.waitFor(async () => !(await app.execute('return Boolean(document.querySelector("[data-testid=search-overlay]"));')), 'the bar to close');
  await app.waitFor(() => app.execute('return document.activeElement?.getAttribute("aria-label") === "Terminal input";'), 'the terminal focus');
});

test('clicking a runnable command puts it on the prompt line without running it', async () => {
  const screen = await run("printf '%s\\n' 'Try: `echo ran-by-click`'");
  const row = screen.findLastIndex((line) => line === 'Try: `echo ran-by-click`');
  assert.ok(row >= 0, screen.join('\n'));
  await click(row, 8);
  await app.waitFor(async () => ((await promptLine()) ?? '').endsWith('echo ran-by-click') || null, 'the command on the prompt line');
  await sleep(500);
  const after = await lines();
  assert.equal(after.filter((line) => line === 'ran-by-click').length, 0, 'the command ran');
  await clearLine();
});

test('a multi-line paste with emoji into cat under bracketed paste arrives bracketed', async () => {
  await type("printf '\\033[?2004h'; cat -v" + ENTER);
  await sleep(500);
  await app.execute(`
    const data = new DataTransfer();
    data.setData('text/plain', 'first line\\nsecond 🎉 line');
    const input = document.querySelector('[data-testid=terminal-input]');
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`);
  await type(ENTER);
  const screen = await app.waitFor(async () => {
    const shown = await lines();
    return shown.some((line) => line.endsWith('line^[[201~')) ? shown : null;
  }, 'the pasted lines from cat');
  assert.ok(screen.includes('^[[200~first line'), screen.join('\n'));
  assert.ok(screen.some((line) => /^second M-.* line\^\[\[201~$/.test(line)), screen.join('\n'));
  await chord(CONTROL, 'c');
  await app.waitFor(() => atPrompt(), 'the prompt after cat');
  await run("printf '\\033[?2004l'");
});

test('a dropped image is saved and its path typed; a native drop types quoted paths', async () => {
  await type('stat -c %a:%s ');
  await app.execute(`
    const bytes = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3]);
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
    const pane = document.querySelector('[data-testid=terminal-pane]');
    pane.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));`);
  const line = await app.waitFor(async () => {
    const text = (await promptLine()) ?? '';
    return /pendra-pastes\/paste-[0-9a-f-]{36}\.png$/.test(text) ? text : null;
  }, 'the saved path on the prompt line');
  const path = line.slice(line.indexOf('/'));
  assert.equal(statSync(path).mode & 0o777, 0o600);
  assert.deepEqual([...readFileSync(path)], [137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3]);
  await type(ENTER);
  await app.waitFor(async () => (await lines()).includes('600:11') || null, 'stat to show the private file');

  // The native shell's drop report, as the GTK handler sends it, after the drop spacing.
  await sleep(900);
  const dir = mkdtempSync(join(tmpdir(), 'pendra drop '));
  writeFileSync(join(dir, "it's.txt"), 'dropped-ok\n');
  await type('cat ');
  const { x, y } = await cellCentre(2, 2);
  await app.execute(
    `const ratio = window.devicePixelRatio || 1;
     window.__PENDRA__.__emit('pendra://drag-drop', { type: 'drop', position: { x: arguments[0] * ratio, y: arguments[1] * ratio }, paths: [arguments[2]] });`,
    [x, y, join(dir, "it's.txt")],
  );
  await app.waitFor(async () => ((await promptLine()) ?? '').endsWith("it'\\''s.txt'") || null, 'the quoted path');
  await type(ENTER);
  await app.waitFor(async () => (await lines()).includes('dropped-ok') || null, 'cat to read the dropped file');
  rmSync(dir, { recursive: true, force: true });
});

test('a Markdown heading row is drawn taller', async () => {
  await app.close();
  app = await startPendra({ files: { '.config/pendra/config': 'experimental-markdown-styling = true\n' } });
  await app.waitFor(async () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'the first prompt', 30000);
  await run("printf '## Big %s\\n' heading");
  const box = await app.waitFor(
    () =>
      app.execute(`
        const row = document.querySelector('.pendra-md-overlay [data-md-kind=h2]');
        if (!row) return null;
        const canvas = document.querySelector('[data-testid=terminal-pane] canvas');
        return { text: row.textContent, height: row.getBoundingClientRect().height, cell: Number(canvas.dataset.cellHeight) };`),
    'the heading overlay row',
  );
  assert.equal(box.text, '## Big heading');
  // The overlay row is 1.75 rows high.
  const cell = box.cell;
  assert.ok(Math.abs(box.height - Math.round(cell * 1.75)) <= 1, `row ${box.height} px, cell ${cell} px`);
});

// Ctrl+click on a runnable command did nothing and the menu had no "Run in New Tab": the command
// now goes onto the prompt line of a new tab in the same folder, not run. Last in the file: the
// new tab's pane takes the page's test hook over.
test('Ctrl+click on a runnable command places it in a new tab in the same folder', async () => {
  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
  const tabs = async () => {
    const state = await shell('layout()');
    return state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  };
  const folder = mkdtempSync(join(tmpdir(), 'pendra-new-tab-'));
  // The taller heading rows of the test before would move the rows the click aims at.
  await run(`cd ${folder}`);
  await type(`clear${ENTER}`);
  await app.waitFor(async () => (await atPrompt()) && (await hook('cursor()')).row === 0, 'a cleared screen');
  const screen = await run("printf '%s\\n' 'Try: `echo ran-in-new-tab`'");
  const row = screen.findLastIndex((line) => line === 'Try: `echo ran-in-new-tab`');
  assert.ok(row >= 0, screen.join('\n'));
  const before = (await tabs()).tabs.length;
  await click(row, 8, { control: true });
  const workspace = await app.waitFor(async () => {
    const w = await tabs();
    return w.tabs.length === before + 1 ? w : null;
  }, 'the new tab');
  const tab = workspace.tabs.find((t) => t.id === workspace.activeTabId);
  assert.equal(tab.id, workspace.tabs.at(-1).id);
  const pane = tab.activePaneId;
  await app.waitFor(async () => {
    const shown = (await shell('lines(arguments[0])', pane)) ?? [];
    const at = await shell('cursorRow(arguments[0])', pane);
    return (shown[at] ?? '').endsWith('echo ran-in-new-tab') || null;
  }, 'the command on the new prompt line', 30000);
  await sleep(500);
  const shown = (await shell('lines(arguments[0])', pane)) ?? [];
  assert.equal(shown.filter((line) => line === 'ran-in-new-tab').length, 0, 'the command ran');
  assert.equal(await shell('cwd(arguments[0])', pane), folder);
  rmSync(folder, { recursive: true, force: true });
});
