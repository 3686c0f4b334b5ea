// A channel's pieces reach the page as bytes through pendra's web process extension, found in
// the folder beside the executable; an executable without that folder pushes them as base64
// text, and the page gets the same bytes either way. Every byte value goes through, in pieces
// of all sizes, and arrives in place.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { binary, descendantsOf, startPendra, streamThroughTerminal } from './harness.mjs';

const EXTENSION = 'libpendra-page-bytes.so';
const folder = mkdtempSync(join(tmpdir(), 'pendra-page-bytes-'));
// Every byte value in turn, over and over; the odd length leaves a short last piece.
const ALL_BYTES = Array.from({ length: 256 }, (_, value) => value);
const TOTAL = 4 * 1024 * 1024 + 77;
const file = join(folder, 'all-bytes.bin');
const content = Buffer.alloc(TOTAL);
for (let i = 0; i < TOTAL; i++) content[i] = i % 256;
writeFileSync(file, content);

after(() => rmSync(folder, { recursive: true, force: true }));

// Counts the page's base64 decodes of pushed pieces: the bridge decodes text pieces with
// Uint8Array.fromBase64, and a piece that came as bytes needs none.
const countDecodes = (app) =>
  app.execute(
    `const decode = Uint8Array.fromBase64;
     window.__decodedPieces = 0;
     Uint8Array.fromBase64 = function (...args) { window.__decodedPieces++; return decode.apply(this, args); };
     return true;`,
  );

// The web process of the session's page, and whether it has the extension loaded.
function extensionLoaded(app) {
  const processes = descendantsOf(app.driver.pid).filter((p) => p.name.startsWith('WebKitWebProc'));
  assert.ok(processes.length > 0, 'a web process runs');
  return processes.some((p) => readFileSync(`/proc/${p.pid}/maps`, 'utf8').includes(EXTENSION));
}

async function streamAllBytes(app) {
  const result = await streamThroughTerminal(app, TOTAL, 600000, {
    producer: `cat ${file}`,
    pattern: ALL_BYTES,
  });
  assert.equal(result.error, undefined);
  assert.equal(result.bad, -1, 'every byte in its place');
  assert.equal(result.received, TOTAL);
  assert.equal(result.reused, 0, 'a channel that does not give messages back gets new memory');
  return result;
}

test('pieces come through the web process extension as bytes, every byte value intact and in order', async () => {
  const app = await startPendra();
  try {
    assert.equal(extensionLoaded(app), true, 'the web process has the extension');
    await countDecodes(app);
    await streamAllBytes(app);
    // Paused and resumed at every message: pieces wait in the page and the sender waits on them.
    await streamThroughTerminal(app, TOTAL, 600000, {
      producer: `cat ${file}`,
      pattern: ALL_BYTES,
      pauseEvery: 1,
    }).then((result) => {
      assert.equal(result.bad, -1, 'every byte in its place, paused at every message');
      assert.equal(result.received, TOTAL);
    });
    // Into memory the page lends for channels that give their messages back: each message is
    // given back a task after it came and its bytes are checked only then, paused or not.
    for (const pauseEvery of [0, 3]) {
      const result = await streamThroughTerminal(app, TOTAL, 600000, {
        producer: `cat ${file}`,
        pattern: ALL_BYTES,
        pauseEvery,
        returnsData: true,
      });
      assert.equal(result.error, undefined);
      assert.equal(result.bad, -1, `every byte in its place until given back, pausing at ${pauseEvery}`);
      assert.equal(result.received, TOTAL);
      assert.ok(result.reused > 0, 'later pieces came in memory earlier pieces had used');
    }
    assert.equal(await app.execute('return window.__decodedPieces;'), 0, 'no piece came as text');
  } finally {
    await app.close();
  }
});

test('without the extension beside the executable, pieces come as text and arrive the same', async () => {
  // The same executable, alone in a folder: no extension folder next to it.
  const alone = mkdtempSync(join(tmpdir(), 'pendra-alone-'));
  const executable = join(alone, 'pendra');
  copyFileSync(binary, executable);
  let app;
  try {
    app = await startPendra({ executable });
    assert.equal(extensionLoaded(app), false, 'the web process has no extension');
    await countDecodes(app);
    await streamAllBytes(app);
    assert.ok((await app.execute('return window.__decodedPieces;')) > 0, 'the pieces came as text');
  } finally {
    await app?.close();
    rmSync(alone, { recursive: true, force: true });
  }
});
