// The AI panel in the real window, against the local model server's stand-in on its own port
// (127.0.0.1:11434, where the shipped build looks for it): a question about a failed command
// in the active pane streams back as Markdown, a code block is pasted into the pane (bracketed,
// not run), the Command tab gives at most three commands, History finds the failed run and the
// earlier chat is found among the saved chats; a file dragged from another program onto the
// panel goes with the next message, and the panel's inner edge resizes it. The settings
// window's AI Tools tab then chooses a cloud service and model and its key lands in the sealed
// key file.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dragTo, watchDragSource } from './desktopDrag.mjs';
import { ensureDisplay, startPendra } from './harness.mjs';
import { portIsFree, serveModelStandIn } from './modelStandIn.mjs';

const LOCAL_PORT = 11434;
const MODEL = 'llama3.2:3b';
const CTRL = '\uE009';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const FAILED = 'ls /nonexistent-buidl';
const CODE = 'echo ran-$((6*7))';
const QUESTION = 'why did ls fail?';
const AI_KEY = 'sk-e2e-panel-0123456789';
const suggestions = ['du -sh * | sort -h', 'ls -S | head', 'find . -size +10M', 'echo fourth'].map(
  (command) => ({ command, explanation: 'looks at sizes', risk: 'low' }),
);
const REPLIES = [
  ['note-body-7731', ['Read the note.']],
  ['You are generating optional, reviewable shell commands', [JSON.stringify({ summary: 'Largest files', suggestions })]],
  ['command history search engine', ['[]']],
  [
    QUESTION,
    [
      'The path is **missing**: `ls` could not find it.\n\n',
      '## What to check\n\n1. Is the path spelled right?\n2. Does its parent exist?\n\n',
      '| Check | Command |\n| --- | --- |\n| parent | `ls /` |\n| spelling | `ls /nonexistent*` |\n\n',
      '> Nothing was changed.\n\n',
      '```bash\n',
      `${CODE}\n`,
      '```\n',
    ],
  ],
];

mkdirSync('e2e/artifacts', { recursive: true });
let app;
let standIn;
let paneId;
let dragSource;
const work = mkdtempSync(join(tmpdir(), 'pendra-ai-panel '));

// Other tests on this machine use the same port for a while; wait for it.
let free = false;
for (let tries = 0; tries < 120 && !(free = await portIsFree(LOCAL_PORT)); tries++) await new Promise((r) => setTimeout(r, 1000));
const skip = free ? false : `127.0.0.1:${LOCAL_PORT} is taken by another program`;

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
const exists = (css) => app.execute('return Boolean(document.querySelector(arguments[0]));', [css]);
const textOf = (css) => app.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
const lines = () => app.execute('return window.__pendraShell.lines(arguments[0]);', [paneId]);
const focus = (css) => app.execute('document.querySelector(arguments[0]).focus();', [css]);
const clickButton = (text, within = 'body') =>
  app.execute(
    `const b = [...document.querySelector(arguments[1]).querySelectorAll("button,[role=tab]")].filter((b) => b.textContent.trim() === arguments[0] || b.title === arguments[0]).pop();
     if (!b) throw new Error("no button " + arguments[0]); b.click();`,
    [text, within],
  );
const shot = async (name) => writeFileSync(`e2e/artifacts/${name}`, await app.screenshot());

before(async () => {
  if (skip) return;
  standIn = await serveModelStandIn('ollama', LOCAL_PORT, 'unused', [MODEL], { PENDRA_STAND_IN_REPLIES: JSON.stringify(REPLIES) });
  app = await startPendra({
    keyring: true,
    files: {
      '.local/share/com.pendra.app/settings.json': JSON.stringify({ aiProvider: 'ollama', aiModel: MODEL }),
    },
  });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
  const layout = await app.execute('return window.__pendraShell.layout();');
  const workspace = layout.workspaces.find((w) => w.id === layout.activeWorkspaceId);
  paneId = workspace.tabs.find((t) => t.id === workspace.activeTabId).activePaneId;
  await app.waitFor(() => app.execute('return window.__pendraShell.isAtPrompt(arguments[0]);', [paneId]), 'the first prompt', 30000);
});
after(async () => {
  dragSource?.kill();
  await app?.close();
  await standIn?.close();
  rmSync(work, { recursive: true, force: true });
});

const focusPane = async () => {
  await app.execute('document.querySelector(`[data-pane-box="${arguments[0]}"] textarea`)?.focus();', [paneId]);
  await app.waitFor(
    () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [paneId]),
    'the pane to take the keyboard',
  );
};

test('a question about a failed command streams back as Markdown and its code pastes bracketed, not run', { skip }, async () => {
  await focusPane();
  await type(FAILED);
  await type(ENTER);
  await app.waitFor(
    () => app.execute('return window.__pendraShell.commandHistory().some((r) => r.command === arguments[0] && r.exitCode !== 0);', [FAILED]),
    'the failed run in the history',
    30000,
  );

  await chord(CTRL, SHIFT, 'i');
  await app.waitFor(() => exists('[data-testid=ai-panel]'), 'the AI panel');
  await focus('[data-testid=ai-panel] textarea[aria-label=Message]');
  await type(QUESTION);
  await type(ENTER);
  await app.waitFor(() => exists('[data-testid=ai-chat-log] li[data-role=assistant]:not([data-streaming]) pre code'), 'the answer', 30000);
  assert.equal(await textOf('[data-testid=ai-chat-log] li[data-role=assistant] strong'), 'missing');
  assert.match(await textOf('[data-testid=ai-chat-log] li[data-role=assistant] pre code'), /echo ran-\$\(\(6\*7\)\)/);
  // The page's reset strips headings, lists, quotes and tables of their look; the answer has its own.
  const looks = await app.execute(`
    const answer = document.querySelector('[data-testid=ai-chat-log] li[data-role=assistant] .ai-markdown');
    const style = (css) => getComputedStyle(answer.querySelector(css));
    const text = style('p');
    return {
      heading: style('h2').fontWeight === '600' && parseFloat(style('h2').fontSize) > parseFloat(text.fontSize),
      numbered: style('ol').listStyleType,
      cellBorder: style('td').borderTopWidth,
      quoteBorder: style('blockquote').borderLeftWidth,
      inlineCode: style('p code').backgroundColor !== 'rgba(0, 0, 0, 0)' && style('p code').fontFamily !== text.fontFamily,
    };`);
  assert.deepEqual(looks, { heading: true, numbered: 'decimal', cellBorder: '1px', quoteBorder: '3px', inlineCode: true });
  const chat = standIn.requests.find((r) => r.path === '/api/chat' && JSON.stringify(r.body).includes(QUESTION));
  assert.ok(chat, 'the chat reached the local server');
  assert.match(JSON.stringify(chat.body), /nonexistent-buidl/, 'the failed command went along as context');
  await app.waitFor(
    () => app.execute('const v = document.querySelector("[data-testid=ai-chat-log]"); return v.scrollHeight - v.clientHeight - v.scrollTop < 2;'),
    'the chat to follow the answer to its end',
  );
  await shot('ai-panel-chat.png');

  // At the shell's prompt the code lands on the command line and is not run.
  await clickButton('Paste into terminal', '[data-testid=ai-chat-log]');
  await app.waitFor(async () => (await lines()).some((l) => l.includes(CODE)), 'the pasted command on the command line');
  await new Promise((r) => setTimeout(r, 1000));
  assert.ok(!(await lines()).some((l) => l.includes('ran-42')), 'the pasted command did not run');
  // With the bracketed-paste mode on and the line discipline echoing controls, the marks show.
  await focusPane();
  await chord(CTRL, 'c');
  await type(`printf '\\e[?2004h'; cat -v`);
  await type(ENTER);
  await app.waitFor(() => app.execute('return !window.__pendraShell.isAtPrompt(arguments[0]);', [paneId]), 'cat to run');
  await clickButton('Paste into terminal', '[data-testid=ai-chat-log]');
  await app.waitFor(async () => (await lines()).some((l) => l.includes(`^[[200~${CODE}^[[201~`)), 'the bracketed paste echoed', 15000);
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!(await lines()).some((l) => l.includes('ran-42')));
  await focusPane();
  await chord(CTRL, 'c');
  await app.waitFor(() => app.execute('return window.__pendraShell.isAtPrompt(arguments[0]);', [paneId]), 'the prompt again', 30000);
});

test('the Command tab gives at most three suggestions; History finds the run and the earlier chat', { skip }, async () => {
  await clickButton('Command', '[data-testid=ai-panel]');
  await focus('[data-testid=ai-command-tab] textarea');
  await type('find the largest files');
  await clickButton('Generate', '[data-testid=ai-command-tab]');
  await app.waitFor(() => exists('[aria-label="Suggested commands"] li'), 'the suggestions', 30000);
  assert.equal(await app.execute('return document.querySelectorAll("[aria-label=\\"Suggested commands\\"] > li").length;'), 3);
  await shot('ai-panel-command.png');

  await clickButton('History', '[data-testid=ai-panel]');
  await focus('[data-testid=ai-history-tab] input');
  await type('nonexistent buidl');
  await app.waitFor(async () => (await textOf('[data-testid=ai-history-tab]'))?.includes('AI-ranked results'), 'the ranked results', 30000);
  assert.match(await textOf('[aria-label="Matching commands"]'), /ls \/nonexistent-buidl/);
  assert.ok(standIn.requests.some((r) => JSON.stringify(r.body).includes('Query: nonexistent buidl')));
  await shot('ai-panel-history.png');

  await clickButton('Chat', '[data-testid=ai-panel]');
  await clickButton('New chat', '[data-testid=ai-panel] footer');
  await app.waitFor(async () => (await textOf('[data-testid=ai-chat-log]'))?.includes('Saved chats'), 'the saved chats');
  assert.match(await textOf('[data-testid=ai-chat-log]'), new RegExp(`${QUESTION.replace('?', '\\?')}\\s*2 messages`));
  await shot('ai-panel-saved-chats.png');
  await app.execute(
    '[...document.querySelectorAll("[data-testid=ai-chat-log] li button")].find((b) => b.textContent.startsWith(arguments[0])).click();',
    [QUESTION],
  );
  await app.waitFor(() => exists('[data-testid=ai-chat-log] li[data-role=user]'), 'the earlier chat resumed');
  assert.equal(await textOf('[data-testid=ai-chat-log] li[data-role=user]'), QUESTION);
});

test('a file dragged onto the panel goes with the next message; the inner edge resizes the panel', { skip }, async () => {
  const display = await ensureDisplay();
  const env = { ...process.env, DISPLAY: display };
  const binary = join(work, 'drag_source');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-o', binary, new URL('./fixtures/drag_source.c', import.meta.url).pathname, ...flags]);
  const file = join(work, 'dropped note.txt');
  writeFileSync(file, 'note-body-7731\n');
  dragSource = spawn(binary, [file], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const events = watchDragSource(dragSource);
  await new Promise((resolve, reject) => {
    dragSource.stdout.on('data', (chunk) => String(chunk).includes('ready') && resolve());
    dragSource.on('exit', (code) => reject(new Error(`the drag source ended (${code})`)));
  });
  const rect = await app.call('GET', '/window/rect');
  const [px, py] = await app.execute(
    'const r = document.querySelector("[data-testid=ai-chat-log]").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
  );
  const target = { x: Math.round(rect.x + px), y: Math.round(rect.y + py) };
  await dragTo({ env, events, from: { x: 60, y: 60 }, to: target });
  await app.waitFor(async () => (await textOf('[aria-label="Attached files"]'))?.includes('dropped note.txt'), 'the attached file');
  assert.ok(!(await lines()).some((l) => l.includes('dropped note.txt')), 'the path was not typed into the pane');
  await focus('[data-testid=ai-panel] textarea[aria-label=Message]');
  await type('what does the note say?');
  await type(ENTER);
  await app.waitFor(async () => (await textOf('[data-testid=ai-chat-log]'))?.includes('Read the note.'), 'the answer', 30000);
  const sent = standIn.requests.find((r) => JSON.stringify(r.body).includes('note-body-7731'));
  assert.ok(sent, 'the file went with the message');
  assert.ok(JSON.stringify(sent.body).includes('<attached_file name=\\"dropped note.txt\\">\\nnote-body-7731'));
  assert.equal(await exists('[aria-label="Attached files"]'), false);

  // The handle on the panel's inner (left) edge, dragged 100 px to the left.
  const width = () => app.execute('return document.querySelector("[data-testid=ai-panel-box]").getBoundingClientRect().width;');
  const before = await width();
  const handle = await app.find('[data-testid=ai-panel-resize]');
  await app.call('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': handle }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'pointer', x: -50, y: 0, duration: 100 },
          { type: 'pointerMove', origin: 'pointer', x: -50, y: 0, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.waitFor(async () => Math.abs((await width()) - (before + 100)) <= 2, 'the wider panel');
  const data = join(app.home, '.local/share/com.pendra.app/settings.json');
  await app.waitFor(() => JSON.parse(readFileSync(data, 'utf8')).aiPanelSize === Math.round(before + 100), 'the size saved');
});

test("the settings window's AI Tools tab chooses the service and model and stores the key sealed", { skip }, async () => {
  const mainHandle = await app.call('GET', '/window');
  const made = await app.invoke('plugin:webview|create_webview_window', {
    options: { label: 'settings-window', url: 'index.html#settings', title: 'Settings', width: 720, height: 900 },
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  const settingsHandle = await app.waitFor(async () => (await app.call('GET', '/window/handles')).find((h) => h !== mainHandle), 'the settings window');
  await app.call('POST', '/window', { handle: settingsHandle });
  await app.waitFor(() => exists('[data-testid=settings-window]'), 'the settings view', 20000);
  await clickButton('AI Tools');
  await app.waitFor(() => exists('select[aria-label=Service]'), 'the AI Tools tab');
  const choose = (label, value) =>
    app.execute(
      `const s = document.querySelector(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
      [`select[aria-label="${label}"]`, value],
    );
  await choose('Service', 'openai');
  await app.waitFor(() => exists('[data-testid=api-key-field]'), 'the key field', 30000);
  await choose('Model', 'gpt-4.1');
  await app.waitFor(async () => (await app.execute('return document.querySelector("[data-testid=api-key-field]").placeholder;')) !== 'Loading...', 'the key file read');
  await focus('[data-testid=api-key-field]');
  await type(AI_KEY);
  const data = join(app.home, '.local/share/com.pendra.app');
  await app.waitFor(async () => {
    const answer = await app.invoke('get_api_key_secret');
    return answer.ok && answer.value === AI_KEY;
  }, 'the whole key in the sealed key file', 20000);
  const sealed = readFileSync(join(data, 'api_key.bin'));
  assert.equal(sealed.subarray(0, 4).toString(), 'PDE1');
  assert.equal(sealed.includes(Buffer.from(AI_KEY)), false);
  await app.waitFor(() => {
    const file = join(data, 'settings.json');
    if (!existsSync(file)) return false;
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    return saved.aiProvider === 'openai' && saved.aiModel === 'gpt-4.1';
  }, 'the service and model saved');
  assert.equal(readFileSync(join(data, 'settings.json'), 'utf8').includes(AI_KEY), false);
  await shot('settings-ai-tools.png');
  await clickButton('Graphics');
  await app.waitFor(() => exists('[role=tabpanel][aria-label=Graphics]'), 'the Graphics tab');
  await shot('settings-graphics.png');
});
