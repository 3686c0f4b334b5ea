// The agent workspace store in the real window: a record saved through the store, a stand-in
// agent (a shell script named codex on the login shell's PATH) started through the store's
// agentSpawn and the native agent_spawn, its coloured output turned into the store's rows by
// the terminal engine, and its exit turning the record "completed".
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const workspaceId = 'e2e-agent-store-1';
const standIns = mkdtempSync(join(tmpdir(), 'pendra-agent-stand-in-'));
let app;

before(async () => {
  const agent = join(standIns, 'codex');
  writeFileSync(
    agent,
    [
      '#!/bin/sh',
      "printf '\\033[1;32mstand-in agent ready\\033[0m\\n'",
      "printf 'plain \\033[38;5;208morange\\033[0m and \\033[48;2;10;20;30mrgb back\\033[0m\\n'",
      'printf "task: %s\\n" "$1"',
      'sleep 1',
      'exit 0',
      '',
    ].join('\n'),
  );
  chmodSync(agent, 0o755);
  app = await startPendra({
    page: `pendra://app/index.html#agents-test?workspace=${workspaceId}`,
    // The agent is looked up by the user's login shell, which reads ~/.profile.
    files: { '.profile': `PATH='${standIns}':"$PATH"; export PATH\n` },
  });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraAgentsTest);'), 'the test page');
});

after(async () => {
  await app?.close();
  rmSync(standIns, { recursive: true, force: true });
});

const call = (script, args = []) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => { ${script} }).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    args,
  );

test('a stand-in agent prints coloured output into the store rows and ends completed', async () => {
  const now = Date.now();
  const record = {
    id: workspaceId,
    repoPath: app.home,
    worktreePath: app.home,
    branch: 'pendra/codex/e2eagent',
    runtime: 'codex',
    task: 'Say hello',
    status: 'running',
    createdAt: now,
    startedAt: now,
  };
  const saved = await call('return window.__pendraAgentsTest.save(arguments[0]);', [record]);
  assert.deepEqual(saved, { ok: true, value: null });
  const spawned = await call('return window.__pendraAgentsTest.spawn(arguments[0]);', [
    { workspaceId, binary: 'codex', args: ['Say hello'], cwd: app.home, encryptTranscripts: false },
  ]);
  assert.equal(spawned.ok, true, spawned.error);
  assert.equal(typeof spawned.value, 'number');

  const rows = await app.waitFor(async () => {
    const current = await app.execute('return window.__pendraAgentsTest.rows();');
    return current.length >= 3 ? current : null;
  }, 'three rows of output', 60000);
  const texts = rows.map((row) => row.map((run) => run.text).join(''));
  assert.deepEqual(texts.slice(0, 3), [
    'stand-in agent ready',
    'plain orange and rgb back',
    'task: Say hello',
  ]);
  const [ready] = rows[0];
  assert.deepEqual(ready.fg, { type: 'indexed', index: 2 });
  assert.equal(ready.attrs.bold, true);
  const orange = rows[1].find((run) => run.text === 'orange');
  assert.deepEqual(orange?.fg, { type: 'indexed', index: 208 });
  const rgb = rows[1].find((run) => run.text === 'rgb back');
  assert.deepEqual(rgb?.bg, { type: 'rgb', r: 10, g: 20, b: 30 });

  // The page drew the same runs.
  const drawn = await app.execute(
    `return [...document.querySelectorAll('[data-slot="agent-row"] span')].map((s) => [s.textContent, s.dataset.fg]);`,
  );
  assert.ok(drawn.some(([text, fg]) => text === 'orange' && fg === 'indexed 208'), JSON.stringify(drawn));

  // The exit event reaches the store, which patches the record.
  const ended = await app.waitFor(async () => {
    const current = await app.execute('return window.__pendraAgentsTest.record();');
    return current?.status === 'completed' ? current : null;
  }, 'the record to be completed', 60000);
  assert.equal(ended.exitCode, 0);
  assert.equal(await app.text('[data-slot="agent-status"]'), 'completed');
});
