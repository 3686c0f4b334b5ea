// The executable serves its embedded page and answers commands, events and channels.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { startPendra, streamThroughTerminal } from './harness.mjs';

let app;
before(async () => {
  app = await startPendra();
});
after(async () => {
  await app?.close();
});

test('the page comes from the embedded assets and reaches the native side', async () => {
  // The embedded interface is running: its main view has mounted in the page it served.
  await app.waitFor(
    () => app.execute('return document.querySelector("#root > main") !== null;'),
    'the interface to mount',
  );
  assert.equal(await app.execute('return location.href;'), 'pendra://app/index.html');
  const capabilities = await app.invoke('dev_preview_capabilities');
  assert.equal(capabilities.value?.platform, 'linux');
  const probe = await app.executeAsync(
    `const done = arguments[0];
     fetch('/index.html').then(async (r) => done({ type: r.headers.get('content-type'), text: await r.text() }));`,
  );
  assert.equal(probe.type, 'text/html');
  assert.match(probe.text, /<div id="root"><\/div>/);
  mkdirSync('e2e/artifacts', { recursive: true });
  writeFileSync('e2e/artifacts/first-page.png', await app.screenshot());
});

test('commands answer with results and the exact error texts', async () => {
  const capabilities = await app.invoke('dev_preview_capabilities', { ignored: true });
  assert.equal(capabilities.ok, true);
  assert.equal(capabilities.value.platform, 'linux');
  // Key order as the page sees it (WebDriver's own transport does not keep it).
  const keys = await app.executeAsync(
    `const done = arguments[0];
     window.__PENDRA__.invoke('dev_preview_capabilities', {}).then((v) => done(Object.keys(v).join(',')));`,
  );
  assert.equal(keys, 'nativeWindowCapture,platform,detail');

  assert.deepEqual(await app.invoke('write_pty ', {}), { ok: false, error: 'Command write_pty  not found' });
  assert.deepEqual(await app.invoke('set_secure_keyboard_entry', {}), {
    ok: false,
    error:
      'invalid args `enabled` for command `set_secure_keyboard_entry`: command set_secure_keyboard_entry missing required key enabled',
  });
  assert.deepEqual(await app.invoke('set_secure_keyboard_entry', { enabled: false }), { ok: true, value: null });
});

test('64 MiB through a channel arrive complete and in order', async () => {
  // A program's output through a terminal session's channel (the terminal in raw mode).
  const total = 64 * 1024 * 1024;
  const result = await streamThroughTerminal(app, total);
  assert.equal(result.error, undefined);
  assert.equal(result.bad, -1, 'every byte in its place');
  assert.equal(result.received, total);
  assert.ok(result.messages >= total / 65536, 'batches of at most 64 KiB');
});

test('a channel paused and resumed again and again loses and reorders nothing', async () => {
  // Pieces that come while the channel is paused wait in the page; the sender waits once the
  // page stops acknowledging. Pausing at every few messages splits frames across both.
  for (const pauseEvery of [1, 7]) {
    const total = 16 * 1024 * 1024;
    const result = await streamThroughTerminal(app, total, 600000, { pauseEvery });
    assert.equal(result.error, undefined, `pausing at every ${pauseEvery}`);
    assert.equal(result.bad, -1, `every byte in its place, pausing at every ${pauseEvery}`);
    assert.equal(result.received, total, `pausing at every ${pauseEvery}`);
  }
});

// Page input that used to end the application or slip past a check: each call gets an error
// answer and the application keeps serving commands.
// The application still answers: a constant command comes back as always.
async function assertAlive() {
  const answer = await app.invoke('dev_preview_capabilities');
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.equal(answer.value.platform, 'linux');
}

test('a value of the wrong type under a present key is an error, not the end of the application', async () => {
  // Both threw nlohmann's type_error from value(key, default) inside the webview's callback.
  const fetched = await app.invoke('plugin:http|fetch', {
    clientConfig: { url: 'http://localhost:11434/', method: 5 },
  });
  assert.deepEqual(fetched, { ok: false, error: 'fetch: method: invalid type: integer `5`, expected a string' });
  await assertAlive();
  const made = await app.invoke('plugin:webview|create_webview_window', { options: { label: 'main-9', url: 5 } });
  assert.deepEqual(made, {
    ok: false,
    error:
      'invalid args `options` for command `plugin:webview|create_webview_window`: url: invalid type: integer `5`, expected a string',
  });
  await assertAlive();
});

test('a command name is compared whole: a NUL does not end it', async () => {
  // The name was read as a C string, so "write_pty\0" ran write_pty.
  const answer = await app.invoke('write_pty\u0000', { sessionId: 'none', data: [1] });
  assert.deepEqual(answer, { ok: false, error: 'Command write_pty\u0000 not found' });
  const plugin = await app.invoke('plugin:app|name\u0000');
  assert.deepEqual(plugin, { ok: false, error: 'Command plugin:app|name\u0000 not allowed by ACL' });
  await assertAlive();
});

test('an error quotes at most 200 characters of a huge argument', async () => {
  const huge = 'x'.repeat(10 * 1024 * 1024);
  const answer = await app.invoke('write_pty', { sessionId: huge, data: [1] });
  assert.equal(answer.ok, false);
  assert.equal(answer.error, `Session not found: ${'x'.repeat(200)}\u2026 (10485760 bytes)`);
  await assertAlive();
});

test('a lone surrogate in an argument is refused with an error', async () => {
  const answer = await app.invoke('read_file_text', { path: 'a\ud800b' });
  assert.equal(answer.ok, false);
  assert.equal(typeof answer.error, 'string');
  await assertAlive();
});
