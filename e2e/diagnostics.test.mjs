// The page's diagnostics in the real application: its heartbeats keep the native watchdog
// quiet, a page held up on purpose is reported as hung, and what goes wrong in the page reaches
// pendra.log (redacted where it carries a credential).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

let app;
let logPath;
before(async () => {
  app = await startPendra();
  logPath = (await app.invoke('application_log_path', {})).value;
});
after(async () => {
  await app?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const logLines = () => {
  try {
    return readFileSync(logPath, 'utf8').split('\n');
  } catch {
    return [];
  }
};
const waitForLine = (pattern, what, timeoutMs = 15000) =>
  app.waitFor(() => logLines().find((line) => pattern.test(line)), what, timeoutMs);

test('heartbeats keep the watchdog quiet through 30 seconds of ordinary work', async () => {
  await waitForLine(/ info renderer\.ready \[main\] renderer live \(pendra \d/, 'the first heartbeat');
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    // Ordinary work: the page answers the driver and the native side throughout.
    assert.equal((await app.invoke('application_log_path', {})).ok, true);
    await sleep(1000);
  }
  assert.deepEqual(
    // The page's own measure of its start-up (a warning when a task held it over 100 ms) is
    // about the start, not the watchdog.
    logLines().filter(
      (line) => / renderer\.(hang|silent|stall) /.test(line) && !/ during start-up /.test(line),
    ),
    [],
  );
});

test('a console error with a bearer header lands in pendra.log redacted', async () => {
  await app.execute(
    "console.error('upstream refused', 'Authorization: Bearer e2e0token0abcdef123456');",
  );
  const line = await waitForLine(/ error console upstream refused/, 'the console line');
  assert.match(line, /^\d+ error console upstream refused \| Authorization: Bearer \[redacted\]$/);
  assert.ok(!readFileSync(logPath, 'utf8').includes('e2e0token0abcdef123456'));
  const stored = await app.execute("return localStorage.getItem('pendra-diagnostics-v1') ?? ''");
  assert.ok(!stored.includes('e2e0token0abcdef123456'));
});

test('an uncaught page error reaches the log as a crash with where it came from', async () => {
  await app.execute(
    "setTimeout(function e2eThrower() { throw new Error('e2e uncaught failure'); }, 0);",
  );
  const line = await waitForLine(/ crash window\.error .*e2e uncaught failure/, 'the crash line');
  // The details carry the error's stack: the function that threw.
  assert.match(line, /e2eThrower/);
});

test('a page stalled for 10 seconds is reported hung by the watchdog, then resumed', async () => {
  await app.execute('const end = Date.now() + 10000; while (Date.now() < end) {}');
  const hang = await waitForLine(/ crash renderer\.hang /, 'the hang line', 5000);
  assert.match(
    hang,
    /\[main\] renderer unresponsive for \d+\.\ds \| pty sessions=(\d+|locked) agents=(\d+|locked) \| breadcrumbs: /,
  );
  await waitForLine(/ warn renderer\.resumed \[main\] renderer resumed after \d+\.\ds blocked/, 'the resumed line');
  // The page saw its own late tick too.
  await waitForLine(/ warn renderer\.stall Main thread blocked for \d+ms/, 'the stall line');
});
