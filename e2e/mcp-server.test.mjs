// pendra's own MCP server, end to end: pendra runs with two tabs, the second showing a
// command's output; real MCP clients (the official TypeScript SDK and the MCP Inspector's
// command-line mode) start `pendra mcp` as agents do, list the panes and ask to read one; the
// consent dialog shows in pendra's window, where the test answers it as the person would.
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { binary, startPendra } from './harness.mjs';

const ENTER = '\uE007';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const CONSENT = '[data-dialog-id="mcp-pane-consent"]';
const inspectorCli = new URL('./node_modules/@modelcontextprotocol/inspector/cli/build/cli.js', import.meta.url).pathname;

/** An SDK client connected through `pendra mcp`, started with the session's HOME. */
async function sdkClient(home, name) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp'],
    env: { HOME: home, PATH: process.env.PATH },
    stderr: 'pipe',
  });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return client;
}

/** One raw connection: sends `bytes`, gives what came back before the server closed or `ms` passed. */
function rawExchange(socketPath, bytes, ms = 20000) {
  return new Promise((resolve, reject) => {
    const socket = connect(socketPath);
    let received = '';
    const timer = setTimeout(() => {
      socket.destroy();
      resolve({ received, closed: false });
    }, ms);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (chunk) => {
      received += chunk;
    });
    socket.on('close', () => {
      clearTimeout(timer);
      resolve({ received, closed: true });
    });
    socket.on('error', reject);
  });
}

describe('pendra as an MCP server', () => {
  let app;
  let dataDir;
  let secondPane;
  let secondTitle;
  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);

  async function clickButtonIn(css, label) {
    const found = await app.call('POST', '/element', {
      using: 'xpath',
      value: `//*[@data-dialog-id="mcp-pane-consent"]//button[normalize-space(.)="${label}"]`,
    });
    await app.call('POST', `/element/${found[ELEMENT]}/click`, {});
    await app.waitFor(async () => !(await app.execute('return Boolean(document.querySelector(arguments[0]));', [css])), 'the dialog to close');
  }

  /** Starts a read, waits for the consent dialog, answers it, and gives the read's result and the dialog's text. */
  async function readWithAnswer(client, pane, answer) {
    const reading = client.callTool({ name: 'pane.read', arguments: { pane } });
    const text = await app.waitFor(
      () => app.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [CONSENT]),
      'the consent dialog',
      20000,
    );
    await clickButtonIn(CONSENT, answer);
    return { result: await reading, dialogText: text };
  }

  before(async () => {
    app = await startPendra();
    dataDir = join(app.home, '.local/share/com.pendra.app');
    await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
    const firstTab = await app.waitFor(async () => {
      const layout = await shell('layout()');
      const workspace = layout.workspaces.find((w) => w.id === layout.activeWorkspaceId);
      return workspace.tabs[0];
    }, 'the first tab');
    await app.waitFor(() => shell('isAtPrompt(arguments[0])', firstTab.activePaneId), 'the first prompt', 30000);
    await shell('operations.newTab()');
    const second = await app.waitFor(async () => {
      const layout = await shell('layout()');
      const workspace = layout.workspaces.find((w) => w.id === layout.activeWorkspaceId);
      return workspace.tabs.length === 2 ? workspace.tabs[1] : null;
    }, 'the second tab');
    secondPane = second.activePaneId;
    await app.waitFor(() => shell('isAtPrompt(arguments[0])', secondPane), 'the second prompt', 30000);
    await app.waitFor(
      () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [secondPane]),
      'the second pane to take the keyboard',
    );
    const typed = [..."printf 'secret-%s\\n' 42" + ENTER].flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    await app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: typed }] });
    await app.waitFor(async () => ((await shell('lines(arguments[0])', secondPane)) ?? []).includes('secret-42'), 'the output', 20000);
  });

  after(async () => {
    await app?.close();
  });

  test('the SDK client lists the panes, and reads the second after the person allows it in pendra', async () => {
    const client = await sdkClient(app.home, 'e2e-agent');
    try {
      const tools = await client.listTools();
      assert.deepEqual(tools.tools.map((t) => t.name), ['panes.list', 'pane.read']);
      const listed = await client.callTool({ name: 'panes.list', arguments: {} });
      const panes = listed.structuredContent.panes;
      assert.equal(panes.length, 2);
      assert.equal(panes[1].id, secondPane);
      assert.equal(panes[1].readable, false);
      secondTitle = panes[1].title;

      const { result, dialogText } = await readWithAnswer(client, secondPane, 'Allow');
      assert.match(dialogText, /e2e-agent asks to read the pane/);
      assert.equal(result.isError, false);
      assert.match(result.structuredContent.screen, /^secret-42$/m);
      assert.match(result.content[0].text, /secret-42/);

      // Allowed for this connection: a second read asks nobody.
      const again = await client.callTool({ name: 'pane.read', arguments: { pane: secondPane } });
      assert.match(again.structuredContent.screen, /secret-42/);
      const relisted = await client.callTool({ name: 'panes.list', arguments: {} });
      assert.equal(relisted.structuredContent.panes[1].readable, true);
    } finally {
      await client.close();
    }
  });

  test('a new connection is asked again, and Deny gives the refusal', async () => {
    const client = await sdkClient(app.home, 'second-agent');
    try {
      const { result, dialogText } = await readWithAnswer(client, secondPane, 'Deny');
      assert.match(dialogText, /second-agent asks to read the pane/);
      assert.equal(result.isError, true);
      assert.equal(result.content[0].text, `reading ${secondTitle} was declined`);
    } finally {
      await client.close();
    }
  });

  test('a wrong token, a silent client and a hundred clients at once leave the server serving', async () => {
    const endpoint = JSON.parse(readFileSync(join(dataDir, 'mcp-endpoint.json'), 'utf8'));
    const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}\n';
    const wrong = await rawExchange(endpoint.path, `${'0'.repeat(64)}\n${ping}`);
    assert.deepEqual(wrong, { received: '', closed: true });

    const silent = connect(endpoint.path);
    try {
      const clients = await Promise.all(
        Array.from({ length: 100 }, () => rawExchange(endpoint.path, `${endpoint.token}\n${ping}`, 2000)),
      );
      assert.equal(clients.filter((c) => c.received === '{"id":1,"jsonrpc":"2.0","result":{}}\n').length, 100);
    } finally {
      silent.destroy();
    }

    // `pendra mcp` with an endpoint file of another run says so and ends with 1.
    const stale = mkdtempSync(join(tmpdir(), 'pendra-stale-'));
    writeFileSync(join(stale, 'mcp-endpoint.json'), JSON.stringify({ ...endpoint, token: 'f'.repeat(64) }));
    const relay = spawnSync(binary, ['mcp'], {
      env: { PATH: process.env.PATH, PENDRA_DATA_DIR: stale },
      input: ping,
      encoding: 'utf8',
      timeout: 20000,
    });
    assert.equal(relay.status, 1);
    assert.equal(relay.stdout, '');
    assert.match(relay.stderr, /^pendra mcp: pendra closed the connection before answering/);

    const client = await sdkClient(app.home, 'after-the-crowd');
    try {
      assert.equal((await client.listTools()).tools.length, 2);
    } finally {
      await client.close();
    }
  });

  test("the MCP Inspector's command-line mode lists the tools", async () => {
    const listed = await new Promise((resolve, reject) => {
      execFile(
        process.execPath,
        [inspectorCli, '--cli', binary, 'mcp', '--method', 'tools/list'],
        { env: { ...process.env, HOME: app.home }, timeout: 60000 },
        (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout)),
      );
    });
    const names = JSON.parse(listed).tools.map((t) => t.name);
    assert.deepEqual(names, ['panes.list', 'pane.read']);
  });
});
