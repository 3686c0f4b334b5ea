// Page input that used to end the application or slip past a check, sent through the real
// bridge: each call gets an error answer and the application keeps serving commands.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

let app;
before(async () => {
  app = await startPendra();
});
after(async () => {
  await app?.close();
});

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
