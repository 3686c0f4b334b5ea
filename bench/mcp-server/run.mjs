// pendra's own MCP server in the real application under Xvfb (through the end-to-end harness):
// - pane.read round trip after consent: 200 calls of the official SDK client through
//   `pendra mcp`, from the call to its result (relay, socket, the question to the window and
//   its answer, the screen text back); median and p95. The server allows 60 calls in any
//   10 seconds, so the calls are started at most one per 170 ms and none is refused;
// - connections per second: new socket connections that send the token line and a ping and
//   read the reply, one after another and 16 at a time.
//
//   node bench/mcp-server/run.mjs        (from the repository root, after a build and setup)
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { Client } from '../../e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import { StdioClientTransport } from '../../e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js';
import { binary, startPendra } from '../../e2e/harness.mjs';

const CALLS = 200;
const CALL_SPACING_MS = 170; // 60 calls in 10 s at most, with room to spare
const SEQUENTIAL_CONNECTIONS = 2000;
const PARALLEL_CONNECTIONS = 4000;
const PARALLEL_WIDTH = 16;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function pingOnce(path, token) {
  return new Promise((resolve, reject) => {
    const socket = connect(path);
    let received = '';
    socket.on('connect', () => socket.write(`${token}\n{"jsonrpc":"2.0","id":1,"method":"ping"}\n`));
    socket.on('data', (chunk) => {
      received += chunk;
      if (received.endsWith('\n')) {
        socket.end();
        resolve();
      }
    });
    socket.on('error', reject);
  });
}

const app = await startPendra();
try {
  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
  const pane = await app.waitFor(async () => {
    const layout = await shell('layout()');
    return layout.workspaces.find((w) => w.id === layout.activeWorkspaceId)?.tabs[0]?.activePaneId;
  }, 'the first pane');
  await app.waitFor(() => shell('isAtPrompt(arguments[0])', pane), 'the first prompt', 30000);

  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp'],
    env: { HOME: app.home, PATH: process.env.PATH },
  });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);

  // Consent once, answered in pendra's window.
  const first = client.callTool({ name: 'pane.read', arguments: { pane } });
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-dialog-id=mcp-pane-consent]"));'), 'the consent dialog');
  const allow = await app.call('POST', '/element', {
    using: 'xpath',
    value: '//*[@data-dialog-id="mcp-pane-consent"]//button[normalize-space(.)="Allow"]',
  });
  await app.call('POST', `/element/${allow[ELEMENT]}/click`, {});
  const consented = await first;
  if (consented.isError) throw new Error(`the first read failed: ${consented.content[0].text}`);
  await sleep(10000); // let the guard's window pass, so the measured calls all fit in it

  const times = [];
  const started = performance.now();
  for (let i = 0; i < CALLS; i++) {
    const due = started + i * CALL_SPACING_MS;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
    const t0 = performance.now();
    const result = await client.callTool({ name: 'pane.read', arguments: { pane } });
    times.push(performance.now() - t0);
    if (result.isError) throw new Error(`call ${i} failed: ${result.content[0].text}`);
  }
  await client.close();
  times.sort((a, b) => a - b);
  console.log(`pane.read round trip through pendra mcp, ${CALLS} calls after consent:`);
  console.log(`  median ${percentile(times, 50).toFixed(2)} ms, p95 ${percentile(times, 95).toFixed(2)} ms, max ${times.at(-1).toFixed(2)} ms`);

  const endpoint = JSON.parse(readFileSync(join(app.home, '.local/share/com.pendra.app/mcp-endpoint.json'), 'utf8'));
  let t0 = performance.now();
  for (let i = 0; i < SEQUENTIAL_CONNECTIONS; i++) await pingOnce(endpoint.path, endpoint.token);
  let seconds = (performance.now() - t0) / 1000;
  console.log(`connections (token line, ping, reply, close), one at a time: ${(SEQUENTIAL_CONNECTIONS / seconds).toFixed(0)} per second`);

  t0 = performance.now();
  let next = 0;
  await Promise.all(
    Array.from({ length: PARALLEL_WIDTH }, async () => {
      while (next < PARALLEL_CONNECTIONS) {
        next++;
        await pingOnce(endpoint.path, endpoint.token);
      }
    }),
  );
  seconds = (performance.now() - t0) / 1000;
  console.log(`connections, ${PARALLEL_WIDTH} at a time: ${(PARALLEL_CONNECTIONS / seconds).toFixed(0)} per second`);
} finally {
  await app.close();
}
