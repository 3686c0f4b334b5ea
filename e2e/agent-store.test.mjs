// The agent workspace store in the real window, seen through the orchestration view: a record
// saved natively, a stand-in agent (a shell script named codex on the login shell's PATH)
// started by the native agent_spawn, its coloured output turned into the store's rows by the
// terminal engine and drawn as styled text, and its exit turning the record "completed".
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
    // The agent is looked up by the user's login shell, which reads ~/.profile.
    files: { '.profile': `PATH='${standIns}':"$PATH"; export PATH\n` },
  });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the shell');
});

after(async () => {
  await app?.close();
  rmSync(standIns, { recursive: true, force: true });
});

const CONTROL = '\uE009';
const SHIFT = '\uE008';
const chord = (...values) =>
  app.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))],
      },
    ],
  });

/** Each drawn output row as its runs: text, colour, background and weight. */
const drawnRows = () =>
  app.execute(`return [...document.querySelectorAll('[data-testid="output-row"]')].map((row) =>
    [...row.querySelectorAll('span')].map((s) => [s.textContent, s.style.color, s.style.backgroundColor, s.style.fontWeight]));`);

test('a stand-in agent prints coloured output into the view and ends completed', async () => {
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
    label: 'Store agent',
  };
  assert.deepEqual(await app.invoke('agent_workspace_upsert', { workspace: record }), { ok: true, value: null });
  await chord(CONTROL, SHIFT, 'o');
  await app.waitFor(
    () =>
      app.execute(`const row = [...document.querySelectorAll('nav[aria-label="Agent workspaces"] button')].find((b) => b.textContent.includes('Store agent'));
        if (!row) return false;
        row.click();
        return true;`),
    'the row in the view',
    30000,
  );
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=agent-output]"));'), 'the transcript');

  const spawned = await app.invoke('agent_spawn', {
    workspaceId,
    binary: 'codex',
    args: ['Say hello'],
    cwd: app.home,
    encryptTranscripts: false,
    execution: 'local',
    host: null,
    tmuxSession: null,
  });
  assert.equal(spawned.ok, true, JSON.stringify(spawned));
  assert.equal(typeof spawned.value, 'number');

  const rows = await app.waitFor(async () => {
    const current = await drawnRows();
    return current.length >= 3 ? current : null;
  }, 'three rows of output', 60000);
  const texts = rows.map((row) => row.map(([text]) => text).join(''));
  assert.deepEqual(texts.slice(0, 3), ['stand-in agent ready', 'plain orange and rgb back', 'task: Say hello']);
  const [ready] = rows[0];
  assert.equal(ready[3], 'bold');
  // Indexed colour 208 of the 6×6×6 cube, and a background given as red, green and blue.
  const orange = rows[1].find(([text]) => text === 'orange');
  assert.equal(orange?.[1], 'rgb(255, 135, 0)');
  const rgb = rows[1].find(([text]) => text === 'rgb back');
  assert.equal(rgb?.[2], 'rgb(10, 20, 30)');
  // A plain run has no background of its own.
  const plain = rows[1].find(([text]) => text.startsWith('plain'));
  assert.equal(plain?.[2], '');

  // The exit event reaches the store, which patches the record; the view follows.
  const ended = await app.waitFor(async () => {
    const answer = await app.invoke('agent_workspace_list');
    return answer.value?.find((w) => w.id === workspaceId && w.status === 'completed');
  }, 'the record to be completed', 60000);
  assert.equal(ended.exitCode, 0);
  await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=workspace-details] [data-testid=status-badge]")?.textContent === "Completed";'),
    'the completed badge',
  );
});
