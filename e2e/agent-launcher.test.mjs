// The agent launcher and the orchestration view in the real window: a temporary git repository,
// a stand-in `claude` (a shell script on the login shell's PATH) that prints, reads a reply and
// waits; the launcher makes the worktree and starts it, the view shows its output, a reply typed
// in the reply bar reaches it, and Stop ends it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

mkdirSync('e2e/artifacts', { recursive: true });
const standIns = mkdtempSync(join(tmpdir(), 'pendra-claude-stand-in-'));
let app;
let repo;

before(async () => {
  const agent = join(standIns, 'claude');
  writeFileSync(
    agent,
    [
      '#!/bin/sh',
      "printf '\\033[1;32mstand-in claude ready\\033[0m\\n'",
      'printf "args: %s\\n" "$*"',
      'read -r line',
      'printf "got: %s\\n" "$line"',
      'sleep 600',
      '',
    ].join('\n'),
  );
  chmodSync(agent, 0o755);
  app = await startPendra({
    files: { '.profile': `PATH='${standIns}':"$PATH"; export PATH\n` },
  });
  repo = join(app.home, 'project');
  mkdirSync(repo);
  const git = (...args) => execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' });
  git('init', '-q', '-b', 'main');
  writeFileSync(join(repo, 'README'), 'hello\n');
  git('add', 'README');
  git('-c', 'user.name=t', '-c', 'user.email=t@example.com', 'commit', '-qm', 'first');
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the shell');
});

after(async () => {
  await app?.close();
  rmSync(standIns, { recursive: true, force: true });
});

// React follows the native value setter and the input event, as typing does.
const setField = (selector, value) =>
  app.execute(
    `const field = document.querySelector(arguments[0]);
     if (!field) return false;
     const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [selector, value],
  );
const click = (name) =>
  app.execute(
    `const button = [...document.querySelectorAll('button')].find((b) =>
       !b.disabled && (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]));
     if (!button) return false;
     button.click();
     return true;`,
    [name],
  );
const outputText = () =>
  app.execute(
    `return [...document.querySelectorAll('[data-testid="output-row"]')].map((r) => r.textContent).join('\\n');`,
  );

test('launch an agent into a worktree, watch it, answer it and stop it', async () => {
  await app.execute('window.__pendraShell.operations.toggleOrchestration();');
  await app.waitFor(() => click('Launch your first agent'), 'the empty view');
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[role=dialog]"));'), 'the launcher');
  await setField('[role=dialog] textarea', 'Write the changelog');
  await setField('input[aria-label="Working directory"]', repo);
  await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=repo-check]").textContent;').then((t) => t.startsWith('✓ git repo at')),
    'the repository check',
  );
  writeFileSync('e2e/artifacts/agent-launcher.png', await app.screenshot());
  const dialogText = await app.execute('return document.querySelector("[role=dialog]").innerText;');
  await app.waitFor(() => click('Launch agent'), `an enabled launch button in:\n${dialogText}`, 60000);

  const listed = await app.waitFor(async () => {
    const answer = await app.invoke('agent_workspace_list');
    return answer.ok && answer.value.length === 1 ? answer.value[0] : null;
  }, 'the record', 30000);
  assert.match(listed.branch, /^pendra\/claude-code\/[0-9a-f]{8}$/);
  const worktrees = execFileSync('git', ['-C', repo, 'worktree', 'list', '--porcelain'], { encoding: 'utf8' });
  assert.ok(worktrees.includes(`branch refs/heads/${listed.branch}`), worktrees);
  assert.ok(worktrees.includes(`worktree ${listed.worktreePath}`), worktrees);

  await app.waitFor(
    () =>
      app.execute(`
        const row = document.querySelector('nav[aria-label="Agent workspaces"] button');
        if (!row) return false;
        row.click();
        return true;`),
    'the row',
  );
  await app.waitFor(async () => (await outputText()).includes('stand-in claude ready'), 'the output', 30000);
  // The permission bypass was not chosen, so the task is the only argument.
  assert.match(await outputText(), /args: Write the changelog/);

  await app.waitFor(() => setField('input[placeholder="reply to agent (Enter to send)…"]', 'ship it'), 'the reply bar');
  writeFileSync('e2e/artifacts/agent-orchestration.png', await app.screenshot());
  assert.ok(await click('Send'));
  await app.waitFor(async () => (await outputText()).includes('got: ship it'), 'the reply echoed', 15000);

  assert.ok(await click('Stop'));
  await app.waitFor(async () => {
    const answer = await app.invoke('agent_workspace_list');
    return answer.ok && answer.value[0]?.status === 'paused';
  }, 'the paused record', 15000);
  const running = await app.invoke('agent_is_running', { workspaceId: listed.id });
  assert.deepEqual(running, { ok: true, value: false });
});
