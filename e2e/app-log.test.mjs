// A page's log line lands in the application log file, and the log's own commands see it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

let app;
before(async () => {
  app = await startPendra();
});
after(async () => {
  await app?.close();
});

test('application_log_write from a page lands in pendra.log', async () => {
  const written = await app.invoke('application_log_write', {
    level: 'warn',
    source: 'e2e.page',
    message: 'line one\nstill line one',
  });
  assert.deepEqual(written, { ok: true, value: null });

  const path = await app.invoke('application_log_path', {});
  assert.equal(path.value, join(app.home, '.local/state/pendra/pendra.log'));
  assert.ok(existsSync(path.value));
  assert.equal(statSync(path.value).mode & 0o777, 0o600);
  const line = readFileSync(path.value, 'utf8').trim().split('\n').find((l) => l.includes('e2e.page'));
  assert.match(line, /^\d+ warn e2e\.page line one still line one$/);

  const tail = await app.invoke('application_log_tail', {});
  assert.ok(tail.value.includes('e2e.page line one still line one'));

  const refused = await app.invoke('application_log_write', { level: 'loud', source: 'e2e', message: 'x' });
  assert.equal(refused.ok, false);
});
