// Linking an account in the real settings window: the web service cannot run here, so a
// stand-in on loopback keeps its device-login and settings exchanges, and a stand-in xdg-open
// on PATH records the page pendra asks the browser to open. The test build of the interface
// points the service origin at the stand-in through browser storage.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { startAccountStandIn } from './remote/accountStandIn.mjs';

const SETTINGS_FILE = '.local/share/com.pendra.app/settings.json';
const ACCOUNT = { userId: 'u-42', email: 'ada@example.com', username: 'ada' };
// The keys the interface sends, read from its own list.
const SYNCED_KEYS = [
  ...readFileSync(new URL('../ui/account/settingsCloudSync.ts', import.meta.url), 'utf8')
    .match(/SYNCED_SETTING_KEYS = \[([^\]]*)\]/)[1]
    .matchAll(/'(\w+)'/g),
].map((match) => match[1]);

mkdirSync('e2e/artifacts', { recursive: true });
const standIn = mkdtempSync(join(tmpdir(), 'pendra-account-'));
const openedLog = join(standIn, 'opened.log');

let app;
let service;
let mainHandle;

before(async () => {
  service = await startAccountStandIn({ account: ACCOUNT });
  const bin = join(standIn, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${openedLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  app = await startPendra({
    testPages: true,
    // A desktop's unlocked keyring, which holds the data key that seals the account record.
    keyring: true,
    env: { PATH: `${bin}:${process.env.PATH}` },
    // A project id and a setting this build does not know: neither may leave the machine.
    files: { [SETTINGS_FILE]: JSON.stringify({ aiProjectId: 'watsonx-private-project', futureSetting: 'kept here' }) },
  });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 60000);
  await app.execute('localStorage.setItem("pendra-test-service-origin", arguments[0]);', [service.origin]);
  mainHandle = await app.call('GET', '/window');
});

after(async () => {
  await app?.close();
  await service?.close();
  rmSync(standIn, { recursive: true, force: true });
});

const text = (css) => app.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
const pressButton = (label) =>
  app.execute(
    'const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]); if (!b) throw new Error("no button " + arguments[0]); b.click();',
    [label],
  );
const showPanel = () => app.execute('document.querySelector("[data-testid=account-panel]").scrollIntoView({ block: "center" });');
const syncRequests = () => service.requests.filter((r) => r.path === '/api/settings/sync');

test('the user links an account through the device flow and a settings change is synced with the listed keys only', async () => {
  const made = await app.invoke('plugin:webview|create_webview_window', {
    options: { label: 'settings-window', url: 'index.html#settings', title: 'Settings', width: 720, height: 900 },
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  const settingsHandle = await app.waitFor(async () => (await app.call('GET', '/window/handles')).find((h) => h !== mainHandle), 'the settings window');
  await app.call('POST', '/window', { handle: settingsHandle });
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=settings-window]"));'), 'the settings view', 20000);
  await app.execute('[...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Account").click();');
  await app.waitFor(() => text('[data-testid=account-panel]'), 'the account panel');
  await showPanel();
  writeFileSync('e2e/artifacts/account-tab-signed-out.png', await app.screenshot());

  // A change while no account is linked goes nowhere: the header's switch to the light look.
  await pressButton('Dark');
  await pressButton('Link Account');

  // The browser is asked to open the service's page with the code the panel shows.
  const opened = await app.waitFor(() => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8') || null : null), 'the page opened', 30000);
  const [count, address] = opened.trim().split('|');
  assert.equal(count, '1');
  const page = new URL(address);
  assert.equal(page.origin, service.origin);
  assert.equal(page.pathname, '/auth/device');
  const shownCode = await app.waitFor(() => text('[data-testid=account-user-code]'), 'the user code');
  assert.equal(page.searchParams.get('code'), shownCode);
  assert.match(await text('[data-testid=account-waiting]'), /^Waiting for approval\.\.\. \((10:00|9:5\d)\)$/);
  await showPanel();
  writeFileSync('e2e/artifacts/account-tab-waiting.png', await app.screenshot());

  // The user approves the code on the service's page.
  await service.approve(page.searchParams.get('code'));
  await app.waitFor(async () => (await text('[data-testid=account-username]')) === 'ada', 'the linked account', 60000);
  assert.equal(await text('[data-testid=account-email]'), 'ada@example.com');
  await showPanel();
  writeFileSync('e2e/artifacts/account-tab.png', await app.screenshot());

  // The record holds the token sealed.
  const stored = await app.execute('return localStorage.getItem("pendra-account");');
  assert.ok(stored && !stored.includes('ada') && !stored.includes('{'), `stored sealed: ${stored?.slice(0, 40)}`);

  // Back to the dark look: saved, and 2 s later synced.
  await pressButton('Light');
  const sync = await app.waitFor(() => service.syncs.at(-1), 'the settings sync', 30000);
  assert.equal(sync.contentType, 'application/json');
  assert.deepEqual(Object.keys(sync.body), ['settings']);
  const sent = Object.keys(sync.body.settings);
  assert.deepEqual([...sent].sort(), [...SYNCED_KEYS].sort());
  assert.equal(sync.body.settings.appearance, 'dark');
  assert.equal(typeof sync.body.settings.resolvedTheme?.background, 'string');
  assert.ok(sync.body.settings.keybindings && typeof sync.body.settings.keybindings === 'object');
  const saved = JSON.parse(readFileSync(join(app.home, SETTINGS_FILE), 'utf8'));
  assert.equal(saved.aiProjectId, 'watsonx-private-project', 'the project id is a setting here');
  assert.ok(!JSON.stringify(sync.body).includes('watsonx-private-project'));
  assert.ok(!JSON.stringify(sync.body).includes('kept here'));
  // Nothing was sent for the change made before the link.
  assert.ok(syncRequests().every((r) => JSON.parse(r.body).settings.appearance === 'dark'));

  // Unlinking forgets the account here and removes the record.
  await pressButton('Unlink Account');
  await app.waitFor(() => app.execute('return Boolean([...document.querySelectorAll("button")].find((b) => b.textContent === "Link Account"));'), 'the unlinked view');
  assert.equal(await app.execute('return localStorage.getItem("pendra-account");'), null);
});
