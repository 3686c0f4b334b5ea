// The git client in the real application, on a temporary repository with an agent worktree:
// the diff tab shows the worktree's changes with the right files and line counts, "Commit"
// makes a real commit, "Merge into base (local)" moves the base branch, and a rebase that stops
// on a conflict shows the in-progress banner, whose "Abort" gives the worktree back unchanged.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const folder = mkdtempSync(join(tmpdir(), 'pendra-git-e2e-'));
const repo = join(folder, 'repo');
const worktree = join(folder, 'worktree one');
const branch = 'agent/one';

const git = (cwd, ...args) => execFileSync('git', ['-C', cwd, ...args], { encoding: 'utf8' }).trim();
const lines = (count, word) => Array.from({ length: count }, (_, i) => `${word} ${i + 1}\n`).join('');

let app;

before(async () => {
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  // The identity lives in the repository: the application runs with a fresh HOME.
  git(repo, 'config', 'user.name', 'e2e');
  git(repo, 'config', 'user.email', 'e2e@example.invalid');
  writeFileSync(join(repo, 'a.txt'), 'one\ntwo\nthree\n');
  writeFileSync(join(repo, 'b.txt'), lines(4, 'bee'));
  writeFileSync(join(repo, 'c.txt'), 'shared line\n');
  git(repo, 'add', '-A');
  git(repo, 'commit', '-qm', 'base');
  git(repo, 'worktree', 'add', '-q', '-b', branch, worktree, 'main');
  // The agent's work: one file edited, one deleted, one new and untracked.
  writeFileSync(join(worktree, 'a.txt'), 'one\n2\nthree\nfour\n');
  unlinkSync(join(worktree, 'b.txt'));
  writeFileSync(join(worktree, 'new file.txt'), lines(3, 'new'));

  const params = new URLSearchParams({ worktree, repo, branch, task: 'Tidy the letters. Then stop.' });
  app = await startPendra({ page: `pendra://app/index.html#git-test?${params}` });
});

after(async () => {
  await app?.close();
  rmSync(folder, { recursive: true, force: true });
});

// Clicks the enabled, shown button or menu item with that text (or label) as a user would;
// a menu that is still being placed, or a closing dialog's overlay that is still fading out,
// refuses the click, so it is tried again.
async function clickButton(label) {
  const xpath = `//*[(self::button or @role="menuitem") and normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`;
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
  }, `a click on an enabled "${label}"`);
}

const pageText = () => app.execute('return document.body.innerText;');
const waitForText = (text, timeoutMs) =>
  app.waitFor(async () => (await pageText()).includes(text), `"${text}" on the page`, timeoutMs);

const diffRows = () =>
  app.execute(`return [...document.querySelectorAll('[data-slot="diff-file"]')].map((row) => [
    row.querySelector('[data-slot="diff-badge"]').textContent,
    row.dataset.path,
    row.querySelector('[data-slot="diff-counts"]').textContent]);`);

test('the diff tab lists the worktree changes with their line counts', async () => {
  await waitForText('3 files');
  assert.deepEqual(await diffRows(), [
    ['M', 'a.txt', '+2 −1'],
    ['D', 'b.txt', '+0 −4'],
    ['A', 'new file.txt', '+3 −0'],
  ]);
  await waitForText('3 uncommitted · base main');
});

test('Commit makes a real commit with the message from the form', async () => {
  await clickButton('Commit');
  const message = await app.execute('return document.getElementById("ship-commit-message").value;');
  assert.equal(message, 'Tidy the letters\n\nTidy the letters. Then stop.\n\nWorktree: agent/one');
  await app.execute(`const form = document.querySelector('[data-slot="commit-form"]');
    form.querySelector('button:last-child').click();`);
  await waitForText('Committed 3 files (');
  const head = git(worktree, 'rev-parse', 'HEAD');
  assert.ok((await pageText()).includes(`Committed 3 files (${head.slice(0, 7)})`));
  assert.equal(git(worktree, 'log', '-1', '--format=%B'), message);
  assert.equal(git(worktree, 'status', '--porcelain'), '');
  assert.deepEqual(git(worktree, 'show', '--name-status', '--format=', 'HEAD').split('\n').sort(), [
    'A\tnew file.txt',
    'D\tb.txt',
    'M\ta.txt',
  ]);
  // The diff tab was told to reload and the status was read again.
  await waitForText('No changes vs HEAD yet');
  await waitForText('clean · 1 commit ahead · base main');
});

test('Merge into base moves the base branch', async () => {
  const tip = git(worktree, 'rev-parse', 'HEAD');
  await clickButton('More ship actions');
  await clickButton('Merge into base (local)');
  await waitForText(`Merge ${branch} into main?`);
  await clickButton('Merge');
  await waitForText(`Fast-forwarded 'main' to ${tip.slice(0, 7)}`);
  assert.equal(git(repo, 'rev-parse', 'main'), tip);
  // main is checked out in the repository folder: its files moved with it.
  assert.equal(readFileSync(join(repo, 'a.txt'), 'utf8'), 'one\n2\nthree\nfour\n');
});

test('a rebase conflict shows the banner, and Abort restores the worktree', async () => {
  writeFileSync(join(repo, 'c.txt'), 'changed on main\n');
  git(repo, 'commit', '-qam', 'main changes c');
  writeFileSync(join(worktree, 'c.txt'), 'changed by the agent\n');
  git(worktree, 'commit', '-qam', 'agent changes c');
  const before = git(worktree, 'rev-parse', 'HEAD');

  await clickButton('More ship actions');
  await clickButton('Rebase onto base');
  await waitForText('Rebase paused (likely conflicts)');
  await waitForText('Rebase in progress · 1 conflict');
  const chips = await app.execute(
    `return [...document.querySelectorAll('[data-slot="conflict-chip"]')].map((chip) => [chip.textContent, chip.title]);`,
  );
  assert.deepEqual(chips, [['c.txt', 'Open c.txt in editor']]);
  const continueEnabled = await app.execute(
    `return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Continue').disabled === false;`,
  );
  assert.equal(continueEnabled, false);

  await clickButton('Abort');
  await waitForText('Aborted in-progress operation');
  await app.waitFor(async () => !(await pageText()).includes('Rebase in progress'), 'the banner to go');
  assert.equal(git(worktree, 'rev-parse', 'HEAD'), before);
  assert.equal(git(worktree, 'status', '--porcelain'), '');
  assert.equal(readFileSync(join(worktree, 'c.txt'), 'utf8'), 'changed by the agent\n');
  assert.equal(git(worktree, 'rev-parse', '--abbrev-ref', 'HEAD'), branch);
});
