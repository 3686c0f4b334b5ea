// Whatever pace the pane parses and draws a flood at, the screen after it is the one the engine
// shows when fed the same bytes at once in node: for each kind of stream (plain text, dense
// colours, a full-screen program with synchronized output, CJK and emoji, fast scrolling,
// scroll regions) made by the shared stream generator, `cat` in the real application is
// compared row by row with the engine in node.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { streamsGenerator } from '../bench/terminal-pane/streamsGenerator.mjs';

const ENTER = '\uE007';
const ui = resolve(new URL('../ui', import.meta.url).pathname);
const folder = mkdtempSync(join(tmpdir(), 'pendra-streams-'));
let app;

before(async () => {
  const done = spawnSync('node', [streamsGenerator(), '--out', folder, '--mib', '1', '--cases', 'a,b,c,d,e,f'], {
    stdio: 'ignore',
  });
  assert.equal(done.status, 0, 'the stream generator runs');
  app = await startPendra({ env: { SHELL: '/bin/bash' } });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraTest?.isAtPrompt());'), 'the prompt', 30000);
  // The grid is final once the renderer has measured the cells and drawn; the prompt can come
  // first, at the size the shell was started with.
  await app.waitFor(
    () => app.execute('return Boolean(window.__pendraStats?.()?.frameTiming.totalFrames);'),
    'the renderer to draw its first frame',
    60000,
  );
});

after(async () => {
  await app?.close();
  rmSync(folder, { recursive: true, force: true });
});

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));

for (const name of ['a-ascii', 'b-sgr', 'c-tui', 'd-unicode', 'e-scroll', 'f-region']) {
  test(`the screen after cat of ${name} is the engine's in node`, async () => {
    const file = join(folder, `${name}.bin`);
    const { rows, cols } = await app.execute('return window.__pendraTest.size();');
    const engine = spawnSync('npx', ['tsx', '../e2e/engineScreen.mts', file, String(rows), String(cols)], {
      cwd: ui,
      encoding: 'utf8',
    });
    assert.equal(engine.status, 0, engine.stderr);
    const expected = JSON.parse(engine.stdout);
    // The screen is cleared first (a fresh screen in node) and nothing is written after the
    // stream: `read` waits silently for the Enter that ends the case.
    await type(`clear; cat ${file}; read -rs${ENTER}`);
    await app.waitFor(async () => !(await app.execute('return window.__pendraTest.isAtPrompt();')), 'the command to start');
    let shown;
    await app.waitFor(
      async () => {
        if ((await app.execute('return window.__pendraTest.backlogBytes();')) > 0) return false;
        shown = await app.execute('return window.__pendraTest.screenLines();');
        return JSON.stringify(shown) === JSON.stringify(expected);
      },
      `the screen after ${name}`,
      60000,
    ).catch(() => {});
    assert.deepEqual(shown, expected);
    await type(`${ENTER}`);
    await type(`printf '\\033[?1049l\\033[0m\\033[r'; clear${ENTER}`);
    await app.waitFor(
      () => app.execute('const h = window.__pendraTest; return h.isAtPrompt() && h.cursor().row === 0;'),
      'the prompt after clear',
    );
  });
}
