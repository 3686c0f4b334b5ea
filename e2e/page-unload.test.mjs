// A page that unloads ends what it opened. Regression: reloading the page left the old page's
// shells, pseudo-terminals and reader threads running (three reloads left four shells, and a
// `yes` kept a core busy until the application exited).
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { descendantsOf, startPendra } from './harness.mjs';

const ENTER = '\uE007';
let app;

const keys = (actions) =>
  app.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions }],
  });
const type = (text) =>
  keys(
    [...text].flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]),
  );
const atPrompt = () =>
  app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());');

// The application process of this session: its command line names the session's home.
function pendraPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.includes('--automation') && args.some((arg) => arg.startsWith(app.home)))
        return Number(entry);
    } catch {
      // Gone already.
    }
  }
  return null;
}

const programs = (pid) => descendantsOf(pid).map((p) => p.name);
const count = (names, name) => names.filter((n) => n === name).length;

before(async () => {
  app = await startPendra();
});

after(async () => {
  await app?.close();
});

test('three reloads with yes running leave exactly one shell and no yes', async () => {
  const pid = await app.waitFor(() => pendraPid(), 'the application process');
  for (let reload = 0; reload < 3; reload++) {
    await app.waitFor(() => atPrompt(), 'a prompt', 20000);
    await type('yes' + ENTER);
    await app.waitFor(() => programs(pid).includes('yes'), 'yes to run');
    await app.execute('setTimeout(() => location.reload(), 0); return true;');
    await app.waitFor(
      () =>
        app
          .execute('return document.readyState === "complete" && Boolean(window.__PENDRA__);')
          .catch(() => false),
      'the page again',
    );
  }
  await app.waitFor(() => atPrompt(), 'the prompt of the last page', 20000);
  const names = await app
    .waitFor(
      () => {
        const now = programs(pid);
        return count(now, 'bash') === 1 && count(now, 'yes') === 0 ? now : null;
      },
      'one shell and no yes',
      10000,
    )
    .catch(() => programs(pid));
  assert.equal(count(names, 'yes'), 0, `programs: ${names.join(' ')}`);
  assert.equal(count(names, 'bash'), 1, `programs: ${names.join(' ')}`);
});
