// The AI key and sealed storage in the real application, on a private session bus where
// gnome-keyring serves an unlocked login keyring: the key typed into the page is stored sealed
// in api_key.bin (owner-only), never in settings.json, and is read back after a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const page = 'pendra://app/index.html#secrets-test';
const aiKey = 'sk-ant-e2e-0123456789abcdef';
let app;
let dataFolder;

async function waitForHooks() {
  await app.waitFor(() => app.execute('return Boolean(window.__pendraSecrets);'), 'the secrets test page');
}

// Runs one of the page's own operations; answers {ok, value} or {ok: false, error}.
function pageCall(name, ...args) {
  return app.executeAsync(
    `const [name, args, done] = arguments;
     Promise.resolve(window.__pendraSecrets[name](...args)).then(
       (value) => done({ ok: true, value: value ?? null }),
       (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
    [name, args],
  );
}

const mode = (file) => statSync(file).mode & 0o777;
const settingsText = () => {
  const file = join(dataFolder, 'settings.json');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};

before(async () => {
  app = await startPendra({ keyring: true, page });
  dataFolder = join(app.home, '.local/share/com.pendra.app');
  await waitForHooks();
});
after(async () => {
  await app?.close();
});

test('the AI key set from the page is stored sealed and owner-only, never in settings.json', async () => {
  await app.executeAsync(
    `const done = arguments[0];
     window.__keyEvents = [];
     window.__PENDRA__.listen('pendra://api-key-changed', (e) => window.__keyEvents.push(e.payload)).then(() => done(1));`,
  );
  assert.deepEqual(await pageCall('storeAiApiKey', aiKey), { ok: true, value: null });

  const keyFile = join(dataFolder, 'api_key.bin');
  const sealed = readFileSync(keyFile);
  assert.equal(mode(keyFile), 0o600);
  assert.equal(sealed.subarray(0, 4).toString(), 'PDE1');
  assert.equal(sealed.length, aiKey.length + 32);
  assert.equal(sealed.includes(Buffer.from(aiKey)), false);
  const dataKey = join(dataFolder, 'data_key.bin');
  assert.equal(readFileSync(dataKey).length, 32);
  assert.equal(mode(dataKey), 0o600);

  // Both senders reached the page: the native command and the page's own note.
  await app.waitFor(
    () => app.execute('return window.__keyEvents.length >= 2 ? window.__keyEvents : null;'),
    'the key-changed events',
  );
  const events = await app.execute('return window.__keyEvents;');
  assert.ok(events.some((payload) => payload === true));
  assert.ok(events.some((payload) => payload?.present === true));
  assert.equal((await pageCall('getKeychainApiKeyPresent')).value, true);

  // A save of the settings document does not carry the key.
  await pageCall('updateSettings', { fontSize: 15 });
  await app.waitFor(() => settingsText().includes('"fontSize": 15'), 'settings.json to be saved');
  assert.equal(settingsText().includes(aiKey), false);
  assert.equal((await pageCall('getSettings')).value.aiApiKey, '');
});

test('the page seals with the data key in the envelope the native side opens', async () => {
  const plain = 'history: git push € 日本語';
  const stored = await pageCall('sealForStorage', plain);
  assert.equal(stored.ok, true);
  assert.notEqual(stored.value, plain);
  const keyText = readFileSync(join(dataFolder, 'data_key.bin')).toString('base64');
  const opened = execFileSync(new URL('../build/envelope_tool', import.meta.url).pathname, ['open', keyText], {
    input: stored.value,
  }).toString();
  assert.equal(opened, plain);
  assert.equal((await pageCall('openFromStorage', stored.value)).value, plain);
});

test('after a restart the key is read back, with the data key restored from the keyring', async () => {
  const sealedHistory = (await pageCall('sealForStorage', 'before the restart')).value;
  // The key file lost: the copy in the secret service must bring the same key back, or the
  // sealed AI key could not be opened any more.
  rmSync(join(dataFolder, 'data_key.bin'));
  await app.restart();
  await waitForHooks();
  assert.deepEqual(await app.invoke('get_api_key_secret'), { ok: true, value: aiKey });
  assert.equal((await pageCall('getKeychainApiKeyPresent')).value, true);
  assert.equal((await pageCall('openFromStorage', sealedHistory)).value, 'before the restart');
  assert.equal(readFileSync(join(dataFolder, 'data_key.bin')).length, 32);
  assert.equal(settingsText().includes(aiKey), false);
});
