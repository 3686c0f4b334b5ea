// The assistant speaking up, summarising and writing a hand-off in the real window, against the
// local model server's stand-in on 127.0.0.1:11434 (ui/ai/testSupport, scripted answers) and the
// real reference memory server started from mcp.json: a command that fails twice raises a card
// with the model's suggestion (the first answer is a quiet one); Insert puts the command at the
// prompt without running it; the tab bar's summary button streams the pane's summary; the
// hand-off key writes a note that is saved under the configuration folder (a second save of the
// same day and folder takes "-2") and sent to the memory server, where read_graph finds it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { startPendra } from './harness.mjs';
import { portIsFree, serveModelStandIn } from './modelStandIn.mjs';

const e2eFolder = dirname(fileURLToPath(import.meta.url));
const memoryServer = join(e2eFolder, 'node_modules/.bin/mcp-server-memory');
const LOCAL_PORT = 11434;
const ENTER = '\uE007';
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const SUGGESTED = 'ls -ld /tmp';
const SUMMARY = 'ls could not find the folder twice; both attempts failed.';
const NOTE = '## What this was\nLooking for a folder that is not there.\n\n## Open\n- The folder is still missing.';
mkdirSync('e2e/artifacts', { recursive: true });

// The model's answers, by what the request carries.
const ANSWERS = [
  // The first suggestion request: the model has nothing specific to say.
  { match: 'ambient assistant', once: true, text: '{"headline":"Not sure","detail":"","confidence":"low"}' },
  {
    match: 'ambient assistant',
    text: JSON.stringify({
      headline: 'The folder does not exist',
      detail: 'Both listings name a path that is not there.',
      command: SUGGESTED,
      risk: 'low',
      confidence: 'high',
    }),
  },
  { match: 'Summarize the following terminal output', text: SUMMARY },
  { match: 'handoff note', text: NOTE },
];

// Other end-to-end tests use the same port: wait for it (generously) before giving up.
async function waitForLocalPort(limitMs = 10 * 60_000) {
  for (const start = Date.now(); Date.now() - start < limitMs; ) {
    if (await portIsFree(LOCAL_PORT)) {
      try {
        return await serveModelStandIn('ollama', LOCAL_PORT, 'unused', [], { PENDRA_STAND_IN_ANSWERS: JSON.stringify(ANSWERS) });
      } catch {
        // Taken between the look and the start: wait again.
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
  return null;
}

const skip = existsSync(memoryServer) ? false : 'server-memory is not installed in e2e/node_modules';

let app;
let model;
const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value }))]);
const byTestId = (id) => app.execute('return document.querySelector(`[data-testid="${arguments[0]}"]`)?.textContent ?? null;', [id]);
const clickButton = (label) =>
  app.execute(
    'const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0] || e.title === arguments[0] || e.getAttribute("aria-label") === arguments[0]); if (!b || b.disabled) return false; b.click(); return true;',
    [label],
  );
const activePane = async () => {
  const state = await shell('layout()');
  const workspace = state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  return workspace.tabs.find((t) => t.id === workspace.activeTabId).activePaneId;
};
const pointer = (actions) =>
  app.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
async function focusPane(pane) {
  const [x, y] = await app.execute(
    'const r = document.querySelector(`[data-pane-box="${arguments[0]}"]`).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
    [pane],
  );
  await pointer([{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
  await app.waitFor(
    () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [pane]),
    `pane ${pane} to take the keyboard`,
  );
}
const lines = (pane) => shell('lines(arguments[0])', pane);
const cursorLine = async (pane) => (await lines(pane))[await shell('cursorRow(arguments[0])', pane)] ?? '';
const atPrompt = async (pane) => (await shell('isAtPrompt(arguments[0])', pane)) && /[#$>] ?$/.test(await cursorLine(pane));

before(async () => {
  if (skip) return;
  model = await waitForLocalPort();
  assert.ok(model, `127.0.0.1:${LOCAL_PORT} stayed taken by another program`);
  app = await startPendra({
    env: { SHELL: '/usr/bin/bash' },
    files: {
      '.local/share/com.pendra.app/settings.json': JSON.stringify({
        aiProvider: 'ollama',
        aiModel: 'llama3.2:3b',
        aiAutoSuggestions: true,
        aiContextServers: ['memory'],
      }),
      '.config/pendra/mcp.json': JSON.stringify({
        mcpServers: {
          memory: { command: memoryServer, args: [], env: { MEMORY_FILE_PATH: '${env:HOME}/memory.jsonl' } },
        },
      }),
    },
  });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
  const pane = await activePane();
  await app.waitFor(() => atPrompt(pane), 'the first prompt', 30000);
});

after(async () => {
  await app?.close();
  await model?.close();
});

test('a command failing twice raises a card; Insert types its command without running it', { skip }, async () => {
  const pane = await activePane();
  await focusPane(pane);
  for (const command of ['ls /no-such-folder-e2e', 'ls -l /no-such-folder-e2e']) {
    const before = (await shell('commandHistory()')).length;
    await type(command + ENTER);
    await app.waitFor(async () => (await shell('commandHistory()')).length > before && (await atPrompt(pane)), `"${command}" to finish`, 30000);
    if (command.startsWith('ls /'))
      await app.waitFor(() => model.requests.some((r) => JSON.stringify(r.body).includes('ambient assistant')), 'the first suggestion request', 30000);
  }
  const headline = await app.waitFor(() => byTestId('suggestion-headline'), 'the suggestion card', 30000);
  assert.equal(headline, 'The folder does not exist');
  assert.equal(await byTestId('suggestion-label'), 'Missing file or directory');
  assert.equal(await byTestId('suggestion-command'), SUGGESTED);
  const asked = model.requests.filter((r) => JSON.stringify(r.body).includes('ambient assistant'));
  assert.equal(asked.length, 2);
  assert.match(JSON.stringify(asked[1].body), /No such file or directory/);
  writeFileSync('e2e/artifacts/suggestion-card.png', await app.screenshot());

  const runs = (await shell('commandHistory()')).length;
  assert.equal(await clickButton('Insert'), true);
  await app.waitFor(async () => (await cursorLine(pane)).endsWith(SUGGESTED), 'the command at the prompt', 15000);
  assert.equal(await byTestId('suggestion-card'), null);
  // Not run: no new command finishes while it waits at the prompt.
  await new Promise((resolve) => setTimeout(resolve, 3500));
  assert.equal((await shell('commandHistory()')).length, runs);
  assert.ok((await cursorLine(pane)).endsWith(SUGGESTED));
  // Clear the typed line for what follows.
  await chord(CONTROL, 'u');
  await app.waitFor(async () => !(await cursorLine(pane)).includes(SUGGESTED), 'the line cleared');
});

test("the tab bar's summary button streams the summary of the pane", { skip }, async () => {
  assert.equal(await clickButton('Summarize last output (Ctrl+Shift+S)'), true);
  const text = await app.waitFor(async () => {
    const shown = await byTestId('summary-text');
    return shown?.startsWith(SUMMARY) ? shown : null;
  }, 'the streamed summary', 30000);
  assert.ok(text.startsWith(SUMMARY));
  const generate = model.requests.find((r) => r.path === '/api/generate');
  assert.match(generate.body.prompt, /Terminal output:\n[\s\S]*No such file or directory/);
  writeFileSync('e2e/artifacts/summary-overlay.png', await app.screenshot());
  assert.equal(await clickButton('Close summary'), true);
  await app.waitFor(async () => (await byTestId('summary-overlay')) === null, 'the overlay to close');
});

test('the hand-off note is saved under the configuration folder and sent to the memory server', { skip }, async () => {
  await chord(CONTROL, SHIFT, 'H');
  const note = await app.waitFor(async () => {
    const shown = await byTestId('handoff-note');
    return shown?.includes('Looking for a folder') ? shown : null;
  }, 'the written note', 30000);
  assert.match(note, /What this was/);
  const sheet = model.requests.find((r) => JSON.stringify(r.body).includes('handoff note'));
  assert.match(JSON.stringify(sheet.body), /Still failing at the end:\\n- ls \/no-such-folder-e2e/);
  await app.waitFor(() => clickButton('Send to memory').then((clicked) => clicked || null), 'the "Send to memory" button', 30000);
  const sent = await app.waitFor(async () => {
    const status = await byTestId('handoff-status');
    return status && !status.includes('…') ? status : null;
  }, 'the send to finish', 30000);
  assert.equal(sent, 'Sent to memory.');
  writeFileSync('e2e/artifacts/handoff-dialog.png', await app.screenshot());

  const day = new Date();
  const stamp = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  const folder = app.home.replace(/\/+$/, '').split('/').pop().replace(/[^A-Za-z0-9_-]/g, '-');
  const saved = [];
  for (const suffix of ['', '-2']) {
    assert.equal(await clickButton('Save file'), true);
    const expected = join(app.home, '.config/pendra/handoffs', `${stamp}-${folder}${suffix}.md`);
    await app.waitFor(async () => (await byTestId('handoff-status')) === `Saved to ${expected}`, `the note saved as ${expected}`, 30000);
    saved.push(expected);
  }
  for (const file of saved) assert.equal(readFileSync(file, 'utf8'), NOTE);
  assert.equal(await clickButton('Done'), true);

  // The reference server, started again on the same memory file, finds the note.
  const transport = new StdioClientTransport({
    command: memoryServer,
    args: [],
    env: { ...process.env, MEMORY_FILE_PATH: join(app.home, 'memory.jsonl') },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'handoff-check', version: '1.0.0' });
  await client.connect(transport);
  try {
    const graph = await client.callTool({ name: 'read_graph', arguments: {} });
    const text = graph.content.map((part) => part.text ?? '').join('');
    assert.match(text, /Session handoff/);
    assert.match(text, /Looking for a folder that is not there/);
  } finally {
    await client.close();
  }
});

test("a suggestion card's question opens the AI panel, where the failure waits as a detected issue", { skip }, async () => {
  const pane = await activePane();
  const exists = (css) => app.execute('return Boolean(document.querySelector(arguments[0]));', [css]);
  let attempt = 0;
  let lastRun = 0;
  const failOnce = async () => {
    await focusPane(pane);
    const before = (await shell('commandHistory()')).length;
    await type(`cat /no-such-file-e2e-${++attempt}${ENTER}`);
    await app.waitFor(async () => (await shell('commandHistory()')).length > before && (await atPrompt(pane)), 'cat to fail', 30000);
    lastRun = Date.now();
  };

  // Cards keep 45 s apart, so a failure may come too soon after the previous card: fail again
  // now and then until one shows.
  await app.waitFor(
    async () => {
      if (await exists('[data-testid=suggestion-card]')) return true;
      if (Date.now() - lastRun > 10000) await failOnce();
      return false;
    },
    'a suggestion card',
    150000,
  );
  // The panel has not been opened in this window yet: the question has to survive its first load.
  assert.equal(await exists('[data-testid=ai-panel]'), false);
  assert.equal(await clickButton('Ask about this'), true);
  const tail = 'Explain this in more depth, then give the safest next step if one is clear.';
  const input = await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=ai-panel] textarea[aria-label=Message]")?.value || null;'),
    'the question in the panel input',
    30000,
  );
  assert.ok(input.endsWith(`\n\n${tail}`), input);
  assert.match(input, /\$ cat \/no-such-file-e2e-\d+ \(exit 1\)/);
  assert.equal(await exists('[data-testid=suggestion-card]'), false);
  await app.waitFor(async () => (await app.execute('return document.activeElement?.getAttribute("aria-label");')) === 'Message', 'the input focused');
  writeFileSync('e2e/artifacts/ai-panel-ask-about-suggestion.png', await app.screenshot());

  // The failure also waits in the panel as a detected issue; "Explain" asks about it and puts it away.
  await app.waitFor(() => exists('[data-testid=ai-panel] [aria-label="Detected issue"]'), 'the detected-issue card', 15000);
  assert.equal(await app.execute('return document.querySelector("[aria-label=\\"Detected issue\\"] strong").textContent;'), 'Missing file or directory');
  const opening = 'Explain this missing file or directory error';
  assert.equal(await clickButton('Explain'), true);
  const explained = await app.waitFor(
    () => model.requests.find((r) => r.path === '/api/chat' && JSON.stringify(r.body).includes(opening)),
    'the issue prompt at the model',
    30000,
  );
  assert.match(JSON.stringify(explained.body), new RegExp(`Command: cat /no-such-file-e2e-${attempt}`));
  await app.waitFor(async () => !(await exists('[aria-label="Detected issue"]')), 'the issue card dismissed');
  await app.waitFor(() => exists('[data-testid=ai-chat-log] li[data-role=assistant]:not([data-streaming])'), 'the answer', 30000);
  writeFileSync('e2e/artifacts/ai-panel-detected-issue-explained.png', await app.screenshot());
});
