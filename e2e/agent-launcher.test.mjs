// The agent launcher and the orchestration view in the real window, driven with keys and clicks
// as a user drives them: a temporary git repository, a stand-in `claude` (a shell script on the
// login shell's PATH) that asks a question, reads the reply, changes a file and waits. The
// launcher makes the worktree and starts it, the view shows its output, a reply typed in the
// reply bar reaches it, its question raises a notification (recorded by a notification service
// on a private session bus), a tmux agent is stopped and reattached with its session alive, the
// diff tab lists the change, the ship bar commits and merges it, and Remove deletes it all.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { startNotificationRecorder } from './notificationRecorder.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

mkdirSync('e2e/artifacts', { recursive: true });
const standIns = mkdtempSync(join(tmpdir(), 'pendra-claude-stand-in-'));
let app;
let repo;
let recorder;
const tmuxSessions = [];

const git = (...args) => execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' }).trim();

before(async () => {
  const agent = join(standIns, 'claude');
  writeFileSync(
    agent,
    [
      '#!/bin/sh',
      "printf '\\033[1;32mstand-in claude ready\\033[0m\\n'",
      'printf "args: %s\\n" "$*"',
      // The question, then nothing more until the user answers.
      "printf 'Which note should I add? '",
      'read -r line',
      'printf "got: %s\\n" "$line"',
      'printf "%s\\n" "$line" > NOTES.md',
      'printf "wrote NOTES.md\\n"',
      'while :; do read -r more || sleep 600; printf "more: %s\\n" "$more"; done',
      '',
    ].join('\n'),
  );
  chmodSync(agent, 0o755);
  recorder = await startNotificationRecorder();
  app = await startPendra({
    env: { DBUS_SESSION_BUS_ADDRESS: recorder.address },
    files: { '.profile': `PATH='${standIns}':"$PATH"; export PATH\n` },
  });
  repo = join(app.home, 'project');
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Tester');
  git('config', 'user.email', 'tester@example.com');
  writeFileSync(join(repo, 'README'), 'hello\n');
  // A project that asks for an install: the launcher must show the command before it runs.
  writeFileSync(join(repo, 'package.json'), '{"name":"project","version":"1.0.0"}\n');
  git('add', 'README', 'package.json');
  git('commit', '-qm', 'first');
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the shell');
});

after(async () => {
  await app?.close();
  recorder?.stop();
  for (const session of tmuxSessions) {
    try {
      execFileSync('tmux', ['kill-session', '-t', session], { stdio: 'ignore' });
    } catch {
      // Ended already.
    }
  }
  rmSync(standIns, { recursive: true, force: true });
});

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);

/** Clicks the first shown element the XPath finds, as a user would; retried while it is not ready. */
async function clickXPath(xpath, what) {
  await app.waitFor(async () => {
    const elements = await app.call('POST', '/elements', { using: 'xpath', value: xpath });
    for (const element of elements) {
      const id = element[ELEMENT];
      if (!(await app.call('GET', `/element/${id}/enabled`))) continue;
      if (!(await app.call('GET', `/element/${id}/displayed`))) continue;
      try {
        await app.call('POST', `/element/${id}/click`, {});
        return true;
      } catch (error) {
        const message = String(error.message);
        if (!message.includes('not interactable') && !message.includes('click intercepted')) throw error;
      }
    }
    return false;
  }, what, 30000);
}
const clickButton = (label) =>
  clickXPath(
    `//*[(self::button or @role="menuitem" or @role="tab") and (normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)})]`,
    `a click on "${label}"`,
  );
const clickField = async (css) => app.call('POST', `/element/${await app.find(css)}/click`, {});
const clickRow = (title) =>
  clickXPath(`//nav[@aria-label="Agent workspaces"]//button[contains(normalize-space(), ${JSON.stringify(title)})]`, `the row "${title}"`);

const pageText = () => app.execute('return document.body.innerText;');
const waitForText = (text, timeoutMs = 30000) =>
  app.waitFor(async () => (await pageText()).includes(text), `"${text}" on the page`, timeoutMs);
const outputText = () =>
  app.execute(`return [...document.querySelectorAll('[data-testid="output-row"]')].map((r) => r.textContent).join('\\n');`);
const waitForOutput = (text, timeoutMs = 30000) =>
  app.waitFor(async () => (await outputText()).includes(text), `"${text}" in the agent's output`, timeoutMs);
const records = async () => {
  const answer = await app.invoke('agent_workspace_list');
  assert.ok(answer.ok, JSON.stringify(answer));
  return answer.value;
};
const recordOf = async (label) => (await records()).find((r) => r.label === label);
const rowText = (title) =>
  app.execute(
    `const row = [...document.querySelectorAll('nav[aria-label="Agent workspaces"] button')].find((b) => b.textContent.includes(arguments[0]));
     return row ? row.textContent : '';`,
    [title],
  );

/** Opens the launcher from the view and fills it in with keys. */
async function launch({ task, label, mode }) {
  await clickButton('New agent');
  await app.waitFor(() => app.execute('return document.activeElement?.tagName === "TEXTAREA";'), 'the task field focused');
  await type(task);
  await clickField('input[placeholder="Short title shown on the tile"]');
  await type(label);
  if (mode) await clickXPath(`//div[@role="dialog"]//button[starts-with(normalize-space(), ${JSON.stringify(mode)})]`, `the mode ${mode}`);
  await clickField('input[aria-label="Working directory"]');
  await type(repo);
  await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=repo-check]").textContent;').then((t) => t.startsWith('✓ git repo at')),
    'the repository check',
  );
}

test('launch, watch, answer, stop, reattach, ship and remove agents', async () => {
  // Ctrl+Shift+O shows the view; with no agent yet it offers the first launch.
  await chord(CONTROL, SHIFT, 'o');
  await waitForText('No agents yet');
  await clickButton('Launch your first agent');
  await app.waitFor(() => app.execute('return document.activeElement?.tagName === "TEXTAREA";'), 'the task field focused');
  await type('Write the changelog');
  await clickField('input[placeholder="Short title shown on the tile"]');
  await type('Notes agent');
  await clickField('input[aria-label="Working directory"]');
  await type(repo);
  await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=repo-check]").textContent;').then((t) => t.startsWith('✓ git repo at')),
    'the repository check',
  );
  writeFileSync('e2e/artifacts/agent-launcher.png', await app.screenshot());
  await clickButton('Launch agent');

  // The install the project asks for is shown first and runs only when agreed to.
  await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=install-commands]")?.textContent ?? "";'),
    'the install question',
    60000,
  );
  const commands = await app.execute('return document.querySelector("[data-testid=install-commands]").textContent;');
  assert.match(commands, /npm/);
  await clickButton('Skip install');

  const first = await app.waitFor(async () => (await records()).find((r) => r.label === 'Notes agent'), 'the record', 30000);
  assert.match(first.branch, /^pendra\/claude-code\/[0-9a-f]{8}$/);
  assert.equal(first.branch.slice(-8), first.id.replace(/-/g, '').slice(0, 8));
  const worktrees = git('worktree', 'list', '--porcelain');
  assert.ok(worktrees.includes(`branch refs/heads/${first.branch}`), worktrees);
  assert.ok(worktrees.includes(`worktree ${first.worktreePath}`), worktrees);
  assert.ok(!existsSync(join(first.worktreePath, 'node_modules')), 'the skipped install ran');

  // Not looked at, the agent's question turns its tile to waiting and raises a notification.
  await app.waitFor(async () => (await rowText('Notes agent')).includes('Waiting on input'), 'the waiting tile', 30000);
  const shown = await app.waitFor(() => (recorder.calls().length > 0 ? recorder.calls() : null), 'a notification', 30000);
  assert.ok(shown.some((call) => call.includes('Agent waiting on input') && call.includes('Notes agent')), shown.join('\n'));
  assert.ok(await app.execute('return Boolean(document.querySelector("[aria-label=\\"Needs attention\\"]"));'));

  await clickRow('Notes agent');
  await waitForOutput('stand-in claude ready');
  // The permission bypass was not chosen, so the task is the only argument.
  assert.match(await outputText(), /args: Write the changelog$/m);
  assert.match(await outputText(), /Which note should I add\?/);
  await clickField('input[placeholder="reply to agent (Enter to send)…"]');
  await type(`ship it${ENTER}`);
  await waitForOutput('got: ship it');
  await waitForOutput('wrote NOTES.md');

  // A second agent, in tmux, with the bypass chosen: the tile says so.
  await launch({ task: 'Tidy the readme', label: 'Tmux agent', mode: 'tmux' });
  await clickXPath('//label[contains(normalize-space(), "Let the agent act without asking")]//input', 'the bypass box');
  // The install skipped before is remembered: the box is off and nothing is asked.
  assert.equal(
    await app.execute(
      `return [...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent.includes('Auto-install dependencies')).querySelector('input').checked;`,
    ),
    false,
  );
  await clickButton('Launch agent');
  const second = await app.waitFor(() => recordOf('Tmux agent'), 'the tmux record', 30000);
  tmuxSessions.push(second.tmuxSession);
  assert.equal(second.tmuxSession, `pendra-${second.id}`);
  assert.equal(second.skipPermissions, true);
  await app.waitFor(async () => (await rowText('Tmux agent')).includes('acts without asking'), 'the bypass mark');
  await clickRow('Tmux agent');
  await waitForOutput('args: --dangerously-skip-permissions Tidy the readme');

  // Stopping a tmux agent ends only the attachment: the session lives and can be attached again.
  await clickButton('Stop');
  await app.waitFor(async () => (await recordOf('Tmux agent'))?.status === 'paused', 'the paused tmux record', 15000);
  execFileSync('tmux', ['has-session', '-t', second.tmuxSession]);
  await clickButton('Reattach');
  await app.waitFor(async () => (await recordOf('Tmux agent'))?.status === 'running', 'the running tmux record', 15000);
  assert.deepEqual(await app.invoke('agent_is_running', { workspaceId: second.id }), { ok: true, value: true });
  // The same program goes on in the same session: it still answers.
  await clickField('input[placeholder="reply to agent (Enter to send)…"]');
  await type(`again${ENTER}`);
  await waitForOutput('got: again');

  // The first agent: stopped, its change listed, committed and merged through the ship bar.
  await clickRow('Notes agent');
  await waitForOutput('wrote NOTES.md');
  writeFileSync('e2e/artifacts/agent-orchestration.png', await app.screenshot());
  await clickButton('Stop');
  await app.waitFor(async () => (await recordOf('Notes agent'))?.status === 'paused', 'the paused record', 15000);
  assert.deepEqual(await app.invoke('agent_is_running', { workspaceId: first.id }), { ok: true, value: false });
  await clickButton('Diff vs HEAD');
  await waitForText('1 file');
  const listed = await app.execute(
    `return [...document.querySelectorAll('[data-slot="diff-file"]')].map((row) => [row.querySelector('[data-slot="diff-badge"]').textContent, row.dataset.path]);`,
  );
  assert.deepEqual(listed, [['A', 'NOTES.md']]);
  writeFileSync('e2e/artifacts/agent-diff.png', await app.screenshot());

  await clickButton('Commit');
  await app.waitFor(() => app.execute('return Boolean(document.getElementById("ship-commit-message"));'), 'the commit form');
  await clickXPath('//*[@data-slot="commit-form"]//button[normalize-space()="Commit"]', 'the form\'s Commit');
  await waitForText('Committed 1 file (');
  await waitForText('No changes vs HEAD yet');
  const tip = execFileSync('git', ['-C', first.worktreePath, 'rev-parse', 'HEAD'], { encoding: 'utf8' }).trim();
  await clickButton('More ship actions');
  await clickButton('Merge into base (local)');
  await waitForText(`Merge ${first.branch} into main?`);
  await clickButton('Merge');
  await waitForText(`Fast-forwarded 'main' to ${tip.slice(0, 7)}`);
  assert.equal(git('rev-parse', 'main'), tip);
  assert.equal(readFileSync(join(repo, 'NOTES.md'), 'utf8'), 'ship it\n');

  // Remove deletes the record and the worktree.
  await clickButton('Remove');
  await clickButton('Remove + delete worktree');
  await app.waitFor(async () => (await records()).every((r) => r.id !== first.id), 'the record gone', 15000);
  assert.ok(!existsSync(first.worktreePath), 'the worktree folder stayed');
  assert.ok(!git('worktree', 'list', '--porcelain').includes(first.worktreePath));
  assert.equal((await records()).length, 1);
});

test('an agent command typed in a terminal is offered to the launcher instead', async () => {
  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
  if (await app.execute('return Boolean(document.querySelector("[data-testid=orchestration-view]"));')) await clickButton('Back to terminal');
  const state = await shell('layout()');
  const workspace = state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  const paneId = workspace.tabs.find((t) => t.id === workspace.activeTabId).activePaneId;
  const promptRow = async () => (await shell('lines(arguments[0])', paneId))?.[await shell('cursorRow(arguments[0])', paneId)] ?? '';
  await app.waitFor(async () => (await shell('isAtPrompt(arguments[0])', paneId)) && /[#$>] ?$/.test(await promptRow()), 'a prompt', 30000);
  await clickField(`[data-pane-box="${paneId}"]`);
  await app.waitFor(
    () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [paneId]),
    'the pane to take the keyboard',
  );

  await type(`claude${ENTER}`);
  await waitForText('as an agent?');
  assert.match(await pageText(), /Local working directory will pre-fill to \/\S+\./);
  await clickButton('Open agent launcher');
  await waitForText('Launch local agent');
  const folder = await app.execute('return document.querySelector("input[aria-label=\\"Working directory\\"]").value;');
  assert.equal(folder, app.home);
  // The typed line was erased at the prompt, not run.
  await app.waitFor(async () => !(await promptRow()).includes('claude'), 'the typed line erased');
  assert.ok(!(await shell('lines(arguments[0])', paneId)).some((line) => line.includes('stand-in claude ready')));
  await chord('\uE00C');
  await app.waitFor(async () => !(await pageText()).includes('Launch local agent'), 'the launcher closed');
});
