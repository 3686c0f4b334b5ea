// pendra started as a user starts it (no WebDriver, no --automation): the window, the exit
// paths, and the integration folders the sessions leave behind.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { descendantsOf, launchPendra, stopDisplay } from './harness.mjs';

after(() => stopDisplay());

const shells = (app) => descendantsOf(app.pid).filter((p) => /^(bash|zsh|fish)$/.test(p.name));

// Starts pendra and waits for its window and the first terminal session.
async function started(options) {
  const app = await launchPendra(options);
  try {
    const [window] = await app.waitFor(() => {
      const found = app.windows('pendra');
      return found.length ? found : null;
    }, 'the main window titled pendra');
    await app.waitFor(() => app.integrationFolders().length === 1, 'the session folder');
    await app.waitFor(() => shells(app).length === 1, 'the shell');
    return { app, window };
  } catch (error) {
    await app.stop();
    throw new Error(`${error.message}\n${app.stderr}`);
  }
}

test('closing the last window ends pendra with status 0, removes the session folder and leaves no process behind', async () => {
  const { app, window } = await started();
  try {
    assert.equal(shells(app).length, 1);
    // Everything pendra started: the shell and the webview's helper processes.
    const children = descendantsOf(app.pid).map((p) => p.pid);
    assert.ok(children.length >= 3, JSON.stringify(descendantsOf(app.pid)));
    app.closeWindow(window);
    const exit = await app.exit();
    assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
    assert.deepEqual(app.integrationFolders(), []);
    // None of them outlives the application.
    await app.waitFor(
      () => children.every((pid) => !existsSync(`/proc/${pid}`)),
      'every child to end',
      5000,
    );
  } finally {
    await app.stop();
  }
});

// Regression: SIGTERM and SIGHUP were not handled, so logout or kill skipped the exit steps and
// left the integration folders and the MCP endpoint file behind.
for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`${signal} runs the exit steps and ends pendra with status 0`, async () => {
    const { app } = await started();
    const endpoint = join(app.home, '.local/share/com.pendra.app/mcp-endpoint.json');
    try {
      // The running MCP listener publishes its endpoint file; the exit removes it.
      await app.waitFor(() => existsSync(endpoint), 'the MCP endpoint file', 10000);
      // The prompt's command substitutions briefly fork the shell, so wait for it to be alone.
      const shellPids = await app.waitFor(() => {
        const found = shells(app).map((p) => p.pid);
        return found.length === 1 ? found : null;
      }, 'one shell', 10000);
      app.child.kill(signal);
      const exit = await app.exit();
      assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
      assert.deepEqual(app.integrationFolders(), [], 'integration folders removed');
      assert.equal(existsSync(endpoint), false);
      // The shell got its hang-up with the application's end.
      await app.waitFor(
        () => shellPids.every((pid) => !existsSync(`/proc/${pid}`)),
        'the shell to end',
        5000,
      );
    } finally {
      await app.stop();
    }
  });
}

test('a crash leaves the session folder and the next start removes it', async () => {
  const first = await started();
  const home = first.app.home;
  const [left] = first.app.integrationFolders();
  first.app.child.kill('SIGKILL');
  await first.app.exited;
  assert.deepEqual(first.app.integrationFolders(), [left], 'a kill cannot clean up');
  // A folder of another running instance (this test process stands in for it) stays.
  const otherFolder = join(
    first.app.sessionBase,
    'pendra-bash-00000000-0000-4000-8000-000000000000',
  );
  mkdirSync(otherFolder);
  const stat = (await import('node:fs')).readFileSync(`/proc/${process.pid}/stat`, 'utf8');
  const startTime = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  writeFileSync(join(otherFolder, '.pendra-owner'), `${process.pid} ${startTime}\n`);

  const second = await launchPendra({ home });
  try {
    await second.waitFor(
      () => !second.integrationFolders().includes(left),
      'the stale folder to go',
    );
    await second.waitFor(() => second.integrationFolders().length === 2, 'the new session');
    assert.ok(existsSync(otherFolder), 'the folder of a living owner stays');
  } finally {
    await second.stop();
  }
});
