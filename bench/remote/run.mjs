// Remote access through the loopback relay stand-in, in the real application under Xvfb: a
// flood of about 10 MiB in the viewed pane (`seq`) checked at the viewer for completeness and
// order, with its rate; then the time from a key the viewer sends to its echo arriving back at
// the viewer, over 50 keys. Printed figures only.
import { startPendra } from '../../e2e/harness.mjs';
import { startRelayStandIn } from '../../e2e/remote/relayStandIn.mjs';
import { ViewerStandIn } from '../../e2e/remote/viewerStandIn.mjs';

const KEYS = 50;
// seq 1 1_250_000 writes 9,638,895 bytes of digits and newlines: about 10 MiB with the \r the
// terminal adds to every line.
const LAST = 1_250_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const relay = await startRelayStandIn();
const app = await startPendra({ testPages: true });
try {
  await app.execute('localStorage.setItem("pendra-test-service-origin", arguments[0]);', [relay.origin]);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraTest) && window.__pendraTest.isAtPrompt()'), 'the prompt', 120000);
  await app.execute('const c = new BroadcastChannel("pendra-remote-control"); c.postMessage({ type: "start", stayAwake: false }); c.close(); return 1;');
  const session = await app.waitFor(() => relay.only()?.expiryHours != null && relay.only(), 'the host on the relay', 120000);
  const viewer = await ViewerStandIn.join(relay.origin, session.id);
  await viewer.waitFor(() => viewer.code, 'the key exchange', 60000);
  await app.waitFor(() => app.execute('const e = document.querySelector("[data-testid=remote-viewer-code]"); return e && e.textContent;'), 'the code', 60000);
  await app.execute('document.querySelector("[data-testid=remote-viewer-allow]").click(); return 1;');
  await viewer.waitFor(() => viewer.outputFrames > 0, 'the first screen', 60000);
  await sleep(500);

  // ---- the flood -------------------------------------------------------------------------
  const chunks = [];
  let received = 0;
  let lastChunkAt = performance.now();
  viewer.onOutput = (bytes) => {
    chunks.push(Buffer.from(bytes));
    received += bytes.length;
    lastChunkAt = performance.now();
  };
  // The last line on a line of its own (the typed command's echo also ends in the number).
  const marker = `\n${LAST}\r\n`;
  const started = performance.now();
  await viewer.sendInput(`seq 1 ${LAST}\r`);
  // The end is the last line; a flood that lost its end shows as 20 s without output.
  await viewer.waitFor(
    () => Buffer.concat(chunks.slice(-4)).includes(marker) || performance.now() - lastChunkAt > 20000,
    'the end of the flood',
    900000,
  );
  const seconds = (lastChunkAt - started) / 1000;
  // The shell's title and mark sequences stand before the first line; they are no output lines.
  const text = Buffer.concat(chunks)
    .toString('latin1')
    .replace(/\x1b\][^\x07]*\x07/g, '')
    .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '');
  const numbers = text
    .split('\n')
    .map((line) => line.replaceAll('\r', ''))
    .filter((line) => /^\d+$/.test(line))
    .map(Number);
  const first = numbers.indexOf(1);
  let inOrder = first >= 0;
  for (let i = 0; inOrder && i < LAST; i++) if (numbers[first + i] !== i + 1) inOrder = false;
  console.log(`flood: ${(received / 1048576).toFixed(2)} MiB in ${seconds.toFixed(2)} s = ${(received / 1048576 / seconds).toFixed(2)} MB/s at the viewer, ${viewer.outputFrames} frames`);
  console.log(`flood: every line 1..${LAST} arrived, in order: ${inOrder ? 'yes' : 'NO'} (${numbers.length} number lines seen, last ${numbers.at(-1)})`);
  await sleep(1000);

  // ---- key to echo -------------------------------------------------------------------------
  const times = [];
  for (let i = 0; i < KEYS; i++) {
    let echoed = null;
    viewer.onOutput = (bytes) => {
      if (echoed === null && Buffer.from(bytes).includes(0x78)) echoed = performance.now();
    };
    const sent = performance.now();
    await viewer.sendInput('x');
    await viewer.waitFor(() => echoed !== null, 'the echo', 30000);
    times.push(echoed - sent);
    viewer.onOutput = () => {};
    await viewer.sendInput('\x7f');
    await sleep(100);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`key to echo at the viewer over ${KEYS} keys: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${times.at(-1).toFixed(1)} ms`);
  viewer.close();
} finally {
  await app.close();
  await relay.close();
}
