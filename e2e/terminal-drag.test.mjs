// A real desktop drag under Xvfb: a small GTK drag source (e2e/fixtures/drag_source.c, built
// here with cc) offers a file as text/uri-list, xdotool drags it onto the application's
// window, and the GTK handler's drop report makes the terminal pane type the file's path.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dragTo, watchDragSource } from './desktopDrag.mjs';
import { ensureDisplay, startPendra } from './harness.mjs';

const ENTER = '\uE007';
const work = mkdtempSync(join(tmpdir(), 'pendra-drag '));
let app;
let source;

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const hook = (expression) => app.execute(`return window.__pendraTest.${expression};`);

before(async () => {
  app = await startPendra();
  await app.waitFor(() => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'the first prompt', 30000);
});

after(async () => {
  source?.kill();
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

test('a file dragged from another program onto the pane has its path typed', async () => {
  const display = await ensureDisplay();
  const env = { ...process.env, DISPLAY: display };
  const binary = join(work, 'drag_source');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-o', binary, new URL('./fixtures/drag_source.c', import.meta.url).pathname, ...flags]);
  const file = join(work, 'dragged note.txt');
  writeFileSync(file, 'dragged-ok\n');

  source = spawn(binary, [file], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const events = watchDragSource(source);
  await new Promise((resolve, reject) => {
    source.stdout.on('data', (chunk) => String(chunk).includes('ready') && resolve());
    source.on('exit', (code) => reject(new Error(`the drag source ended (${code})`)));
  });
  await type('cat ');
  // The pane's centre on the screen: the window's position plus the pane's place in the page.
  const rect = await app.call('GET', '/window/rect');
  const [px, py] = await app.execute(
    'const r = document.querySelector("[data-testid=terminal-pane]").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
  );
  const target = { x: Math.round(rect.x + px), y: Math.round(rect.y + py) };
  await dragTo({ env, events, from: { x: 60, y: 60 }, to: target });
  const line = await app.waitFor(async () => {
    const { row } = await hook('cursor()');
    const text = (await hook('screenLines()'))[row] ?? '';
    return text.endsWith(`'${file}'`) ? text : null;
  }, 'the dragged path on the prompt line');
  assert.ok(line.includes(`cat '${file}'`), line);
  await type(ENTER);
  await app.waitFor(async () => (await hook('screenLines()')).includes('dragged-ok') || null, 'cat to read the file');
});
