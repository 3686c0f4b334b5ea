// The assistant's provider clients in the real webview, against the providers' stand-ins on
// loopback (ui/ai/testSupport, each proven against the provider's official client by the
// interface tests): the cloud providers through the page's own fetch (a cross-origin request
// with its preflight, read as a stream), the local model server through the shell's HTTP
// facility and, for its one-shot chat, the page's fetch. The page's policy lets it connect to
// the local server's port only, so each stand-in in turn listens on 127.0.0.1:11434. The tool
// loop reaches the real server-everything through the MCP client commands where both exist.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { portIsFree, serveModelStandIn } from './modelStandIn.mjs';

const LOCAL_PORT = 11434;
const KEY = 'e2e-key-0123456789abcdef';
const ANSWER = 'Hello from the stand-in ✓';
let app;

function pageCall(name, ...args) {
  return app.executeAsync(
    `const [name, args, done] = arguments;
     Promise.resolve(window.__pendraAi[name](...args)).then(
       (value) => done({ ok: true, value: value ?? null }),
       (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
    [name, args],
  );
}

const serveStandIn = (provider, port, models = [], env = {}) => serveModelStandIn(provider, port, KEY, models, env);
const localFree = await portIsFree(LOCAL_PORT);
const skip = localFree ? false : `127.0.0.1:${LOCAL_PORT} is taken by another program`;
// The reference MCP server, installed beside the other peers here with the MCP client.
const everything = new URL('./node_modules/.bin/mcp-server-everything', import.meta.url).pathname;
const skipTools =
  skip || (existsSync(everything) ? false : 'server-everything is not installed in e2e/node_modules');

before(async () => {
  if (skip) return;
  app = await startPendra({
    page: 'pendra://app/index.html#ai-test',
    files: {
      '.config/pendra/mcp.json': JSON.stringify({ mcpServers: { everything: { command: everything, args: [] } } }),
    },
  });
  await app.waitFor(() => app.execute('return Boolean(window.__pendraAi);'), 'the AI test page');
});
after(async () => {
  await app?.close();
});

for (const [provider, endpoint, header] of [
  ['anthropic', 'anthropic', ['x-api-key', KEY]],
  ['openai', 'openai', ['authorization', `Bearer ${KEY}`]],
  ['granite', 'watsonx', ['authorization', `Bearer ${KEY}`]],
]) {
  test(`${provider}: the page streams an answer through its own fetch`, { skip }, async () => {
    const standIn = await serveStandIn(endpoint, LOCAL_PORT);
    try {
      await pageCall('useEndpoints', { [endpoint]: standIn.url });
      const chat = await pageCall('chat', {
        provider,
        model: '',
        apiKey: KEY,
        projectId: 'project-1',
        messages: [{ role: 'user', content: 'hi' }],
      });
      assert.deepEqual(chat, {
        ok: true,
        value: { tokens: ['Hello ', 'from the stand-in', ' ✓'], errors: [], done: 1 },
      });
      assert.equal(standIn.requests.length, 1);
      assert.equal(standIn.requests[0].headers[header[0]], header[1]);
      const once = await pageCall('completeOnce', {
        provider,
        model: '',
        apiKey: KEY,
        projectId: 'project-1',
        system: 'Be brief.',
        messages: [{ role: 'user', content: 'hi' }],
        signal: undefined,
      });
      assert.deepEqual(once, { ok: true, value: ANSWER });
    } finally {
      await standIn.close();
    }
  });
}

test('the page reaches no provider address its policy does not name', { skip }, async () => {
  const standIn = await serveStandIn('anthropic', 0);
  try {
    // The test build lets the page reach 127.0.0.1 on any port (the remote-access stand-ins):
    // the same server named as localhost is off the policy.
    await pageCall('useEndpoints', { anthropic: standIn.url.replace('127.0.0.1', 'localhost') });
    const chat = await pageCall('chat', {
      provider: 'anthropic',
      model: '',
      apiKey: KEY,
      projectId: '',
      messages: [{ role: 'user', content: 'hi' }],
    });
    assert.equal(chat.ok, true);
    assert.equal(chat.value.errors.length, 1);
    assert.equal(chat.value.done, 0);
    assert.equal(standIn.requests.length, 0);
  } finally {
    await standIn.close();
  }
});

test('the local model server: models, a streamed chat through the shell, a one-shot chat', { skip }, async () => {
  const standIn = await serveStandIn('ollama', LOCAL_PORT, ['llama3.1:70b', 'mistral:7b']);
  try {
    await pageCall('useEndpoints', { ollama: standIn.url });
    const models = await pageCall('listLocalModels');
    assert.deepEqual(
      models.value.map((model) => model.name),
      ['llama3.1:70b', 'mistral:7b'],
    );
    assert.deepEqual(await pageCall('pickLocalModel'), { ok: true, value: 'mistral:7b' });
    const chat = await pageCall('chat', {
      provider: 'ollama',
      model: '',
      apiKey: '',
      projectId: '',
      messages: [{ role: 'user', content: 'hi' }],
    });
    assert.deepEqual(chat.value, { tokens: ['Hello ', 'from the stand-in', ' ✓'], errors: [], done: 1 });
    const once = await pageCall('completeOnce', {
      provider: 'ollama',
      model: 'mistral:7b',
      apiKey: '',
      projectId: '',
      system: 'Be brief.',
      messages: [{ role: 'user', content: 'hi' }],
    });
    assert.deepEqual(once, { ok: true, value: ANSWER });
    assert.deepEqual(
      standIn.requests.map((request) => [request.path, request.body.stream]),
      [
        ['/api/chat', true],
        ['/api/chat', false],
      ],
    );
  } finally {
    await standIn.close();
  }
});

test("a four-pass tool loop reaches server-everything's echo and sends its answer back", { skip: skipTools }, async () => {
  const message = 'hi from the tool loop';
  const standIn = await serveStandIn('anthropic', LOCAL_PORT, [], {
    PENDRA_STAND_IN_TOOL: 'everything__echo',
    PENDRA_STAND_IN_ARGUMENTS: JSON.stringify({ message }),
  });
  try {
    await pageCall('useEndpoints', { anthropic: standIn.url });
    const chat = await pageCall(
      'chatWithTools',
      { provider: 'anthropic', apiKey: KEY, messages: [{ role: 'user', content: 'echo something back' }] },
      ['everything'],
      true,
    );
    assert.equal(chat.ok, true, chat.error);
    const { tools, errors, done, activity } = chat.value;
    assert.ok(tools.includes('everything__echo'), `tools offered: ${tools}`);
    assert.deepEqual([errors, done], [[], 1]);
    assert.equal(standIn.requests.length, 5);
    const finished = activity.filter((entry) => entry.status !== 'running');
    assert.equal(finished.length, 4);
    for (const entry of finished) {
      assert.deepEqual([entry.server, entry.tool, entry.status], ['everything', 'echo', 'done']);
      assert.ok(entry.detail.includes(message), entry.detail);
    }
    const results = standIn.requests[4].body.messages
      .flatMap((turn) => (Array.isArray(turn.content) ? turn.content : []))
      .filter((block) => block.type === 'tool_result');
    assert.equal(results.length, 4);
    for (const result of results) {
      assert.equal(result.is_error, false);
      assert.ok(result.content.includes(message), result.content);
    }
  } finally {
    await standIn.close();
  }
});
