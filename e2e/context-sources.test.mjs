// The Context Sources panel of the settings window against real MCP servers: the reference
// memory server (installed here by npm ci) started from an mcp.json entry as a user writes it,
// and an entry whose program does not exist. The panel lists both, connects the first and
// shows its tools, disconnects it, and shows the second one's error text.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const e2eFolder = dirname(fileURLToPath(import.meta.url));
mkdirSync('e2e/artifacts', { recursive: true });

let app;
let mainHandle;

before(async () => {
  const config = {
    mcpServers: {
      memory: {
        command: 'npx',
        args: ['-y', '@modelcontextprotocol/server-memory'],
        cwd: e2eFolder,
        env: { MEMORY_FILE_PATH: '${env:HOME}/memory.jsonl' },
      },
      broken: { command: 'pendra-no-such-mcp-server' },
    },
  };
  app = await startPendra({ files: { '.config/pendra/mcp.json': JSON.stringify(config, null, 2) } });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
  mainHandle = await app.call('GET', '/window');
});

after(async () => {
  await app?.close();
});

const rowText = (name, testId) =>
  app.execute(
    'return document.querySelector(`[data-mcp-server="${arguments[0]}"] [data-testid="${arguments[1]}"]`)?.textContent ?? null;',
    [name, testId],
  );
const clickToggle = (name) =>
  app.execute('document.querySelector(`[data-mcp-server="${arguments[0]}"] [data-testid=mcp-toggle]`).click();', [
    name,
  ]);

test('the panel lists, connects, shows tools, disconnects and shows a failure', async () => {
  const made = await app.invoke('plugin:webview|create_webview_window', {
    options: { label: 'settings-window', url: 'index.html#settings', title: 'Settings', width: 720, height: 900 },
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  const settingsHandle = await app.waitFor(async () => {
    const handles = await app.call('GET', '/window/handles');
    return handles.find((h) => h !== mainHandle);
  }, 'the settings window');
  await app.call('POST', '/window', { handle: settingsHandle });
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=settings-window]"));'), 'the settings view', 20000);
  await app.execute('[...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Account").click();');
  await app.waitFor(
    () => app.execute('return document.querySelectorAll("[data-mcp-server]").length === 2;'),
    'the two servers of mcp.json',
    20000,
  );
  assert.deepEqual(
    await app.execute('return [...document.querySelectorAll("[data-mcp-server]")].map((r) => r.dataset.mcpServer);'),
    ['broken', 'memory'],
  );
  assert.equal(await rowText('memory', 'mcp-status'), 'npx');

  await clickToggle('memory');
  // npx starts node; the first start on a busy machine takes seconds.
  await app.waitFor(
    async () => /^\d+ tools · memory-server$/.test((await rowText('memory', 'mcp-status')) ?? ''),
    'the memory server connected with its tools',
    60000,
  );
  assert.equal(await rowText('memory', 'mcp-toggle'), 'Disconnect');
  // The connected server's tools, through the command the assistant uses.
  const tools = await app.invoke('mcp_list_tools', { name: 'memory' });
  assert.equal(tools.ok, true, JSON.stringify(tools));
  const readGraph = tools.value.find((tool) => tool.name === 'read_graph');
  assert.equal(readGraph?.annotations?.readOnlyHint, true);
  await app.execute('document.querySelector("[data-section=\'Context Sources\']").scrollIntoView();');
  writeFileSync('e2e/artifacts/context-sources-connected.png', await app.screenshot());

  await clickToggle('memory');
  await app.waitFor(async () => (await rowText('memory', 'mcp-toggle')) === 'Connect', 'disconnected', 30000);
  assert.equal(await rowText('memory', 'mcp-status'), 'npx');

  await clickToggle('broken');
  const error = await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=mcp-error]")?.textContent ?? null;'),
    'the error banner',
    30000,
  );
  assert.match(error, /^Could not start pendra-no-such-mcp-server: No such file or directory/);
  assert.equal(await rowText('broken', 'mcp-toggle'), 'Connect');
});
