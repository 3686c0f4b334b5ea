// The streaming chat against the providers' stand-ins on loopback (each proven against the
// provider's own client in testSupport/providerStandIns.test.ts).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDiagnosticsRing } from '../common/diagnostics/diagnosticsRing';
import type { AssistantTool, McpToolAccess } from './assistantTools';
import { MAX_PASSES } from './cloudChat';
import { LOCAL_TRIM_NOTE } from './localModels';
import type { StreamCallbacks, ToolActivity } from './providerRequest';
import { configureProviderTransport } from './providerTransport';
import { streamChat, type StreamChatRequest } from './streamChat';
import {
  startAnthropicStandIn,
  startOllamaStandIn,
  startOpenAiStandIn,
  startWatsonxStandIn,
  type ModelScript,
  type StandIn,
  type StandInOptions,
} from './testSupport/providerStandIns';

const KEY = 'plainkey-0123456789-abcdef';
const running: StandIn[] = [];
let restoreTransport: () => void = () => undefined;

beforeEach(() => {
  restoreTransport = configureProviderTransport({ webFetch: fetch, shellFetch: fetch });
});
afterEach(async () => {
  restoreTransport();
  await Promise.all(running.splice(0).map((standIn) => standIn.close()));
});

type Provider = 'anthropic' | 'openai' | 'granite' | 'ollama';
const starters = {
  anthropic: startAnthropicStandIn,
  openai: startOpenAiStandIn,
  granite: startWatsonxStandIn,
  ollama: startOllamaStandIn,
};
const endpointKey = {
  anthropic: 'anthropic',
  openai: 'openai',
  granite: 'watsonx',
  ollama: 'ollama',
} as const;

async function standInFor(provider: Provider, script: ModelScript, options: StandInOptions = {}) {
  const standIn = await starters[provider](script, { key: KEY, ...options });
  running.push(standIn);
  restoreTransport = ((previous) => {
    const restore = configureProviderTransport({
      endpoints: { [endpointKey[provider]]: standIn.url },
    });
    return () => {
      restore();
      previous();
    };
  })(restoreTransport);
  return standIn;
}

interface Recorded {
  tokens: string[];
  activity: ToolActivity[];
  done: number;
  errors: string[];
  callbacks: StreamCallbacks;
}
function recorder(): Recorded {
  const recorded: Recorded = {
    tokens: [],
    activity: [],
    done: 0,
    errors: [],
    callbacks: {
      onToken: (text) => recorded.tokens.push(text),
      onDone: () => recorded.done++,
      onError: (message) => recorded.errors.push(message),
      onToolActivity: (activity) => recorded.activity.push(activity),
    },
  };
  return recorded;
}

const echoTool: AssistantTool = {
  name: 'everything__echo',
  description: 'Echoes back the input',
  inputSchema: { type: 'object', properties: { message: { type: 'string' } } },
  server: 'everything',
  tool: 'echo',
  readOnly: true,
};

function fakeAccess(): McpToolAccess & { calls: unknown[] } {
  const calls: unknown[] = [];
  return {
    calls,
    listTools: () => Promise.resolve([]),
    callTool: (call) => {
      calls.push(call.arguments);
      return Promise.resolve({ text: `Echo: ${JSON.stringify(call.arguments)}`, isError: false });
    },
  };
}

function request(provider: Provider, recorded: Recorded, extra: Partial<StreamChatRequest> = {}) {
  return {
    provider,
    model: '',
    apiKey: provider === 'ollama' ? '' : KEY,
    projectId: 'project-1',
    messages: [{ role: 'user' as const, content: 'what is up?' }],
    context: '',
    signal: new AbortController().signal,
    callbacks: recorded.callbacks,
    locale: 'en-US',
    ...extra,
  };
}

// A model that asks for the echo tool whenever it may, and answers in words when it may not.
const alwaysCallsTool =
  (argumentPieces: string[]): ModelScript =>
  (standInRequest, toolsAllowed) => ({
    text: toolsAllowed ? ['Looking it up. '] : ['Done: ', 'all good.'],
    toolCalls: [
      {
        id: `call_${(standInRequest.body.messages as unknown[]).length}`,
        name: 'everything__echo',
        argumentPieces,
      },
    ],
  });

describe.each(['anthropic', 'openai'] as const)('%s tool loop', (provider) => {
  it('runs four passes with tools, then a last pass that may call none', async () => {
    const standIn = await standInFor(provider, alwaysCallsTool(['{"message":', ' "hi"}']));
    const recorded = recorder();
    const access = fakeAccess();
    await streamChat(request(provider, recorded, { tools: [echoTool], toolAccess: access }));

    expect(recorded.errors).toEqual([]);
    expect(recorded.done).toBe(1);
    expect(standIn.requests).toHaveLength(MAX_PASSES);
    expect(access.calls).toEqual(Array(4).fill({ message: 'hi' }));
    expect(recorded.tokens.join('')).toBe('Looking it up. '.repeat(4) + 'Done: all good.');
    expect(recorded.activity.map((a) => [a.server, a.tool, a.status, a.detail])).toEqual(
      Array(4)
        .fill(0)
        .flatMap(() => [
          ['everything', 'echo', 'running', undefined],
          ['everything', 'echo', 'done', 'Echo: {"message":"hi"}'],
        ]),
    );
    const bodies = standIn.requests.map((r) => r.body);
    expect(bodies.map((b) => Array.isArray(b.tools))).toEqual([true, true, true, true, true]);
    expect(bodies.map((b) => b.tool_choice)).toEqual([
      undefined,
      undefined,
      undefined,
      undefined,
      provider === 'anthropic' ? { type: 'none' } : 'none',
    ]);
    expect(bodies[0]?.model).toBe(provider === 'anthropic' ? 'claude-sonnet-4-20250514' : 'gpt-4o');
    expect(bodies[0]?.max_tokens).toBe(4096);
    // The last request carries every call and its result back.
    const last = bodies[4]?.messages as Record<string, unknown>[];
    if (provider === 'anthropic') {
      expect(last).toHaveLength(9);
      expect(last[1]).toEqual({
        role: 'assistant',
        content: [
          { type: 'text', text: 'Looking it up. ' },
          { type: 'tool_use', id: 'call_1', name: 'everything__echo', input: { message: 'hi' } },
        ],
      });
      expect(last[2]).toEqual({
        role: 'user',
        content: [
          {
            type: 'tool_result',
            tool_use_id: 'call_1',
            content: 'Echo: {"message":"hi"}',
            is_error: false,
          },
        ],
      });
      expect(standIn.requests[0]?.headers['x-api-key']).toBe(KEY);
      expect(standIn.requests[0]?.headers['anthropic-version']).toBe('2023-06-01');
    } else {
      expect(last).toHaveLength(10);
      expect(last[0]?.role).toBe('system');
      expect(last[2]).toEqual({
        role: 'assistant',
        content: 'Looking it up. ',
        tool_calls: [
          {
            id: 'call_2',
            type: 'function',
            function: { name: 'everything__echo', arguments: '{"message": "hi"}' },
          },
        ],
      });
      expect(last[3]).toEqual({
        role: 'tool',
        tool_call_id: 'call_2',
        content: 'Echo: {"message":"hi"}',
      });
      expect(standIn.requests[0]?.headers.authorization).toBe(`Bearer ${KEY}`);
    }
  });

  it('the stand-in refuses what the real service refuses, and the last pass avoids it', async () => {
    const standIn = await standInFor(provider, alwaysCallsTool(['{}']));
    const recorded = recorder();
    await streamChat(request(provider, recorded, { tools: [echoTool], toolAccess: fakeAccess() }));
    const last = standIn.requests[MAX_PASSES - 1]?.body as Record<string, unknown>;
    // The same last request without its tools, as a loop that drops them would send it.
    const withoutTools = { ...last, tools: undefined, tool_choice: undefined };
    const path = provider === 'anthropic' ? '/v1/messages' : '/v1/chat/completions';
    const headers = {
      'Content-Type': 'application/json',
      'x-api-key': KEY,
      'anthropic-version': '2023-06-01',
      Authorization: `Bearer ${KEY}`,
    };
    const refused = await fetch(standIn.url + path, {
      method: 'POST',
      headers,
      body: JSON.stringify(provider === 'anthropic' ? withoutTools : { ...last, tools: undefined }),
    });
    if (provider === 'anthropic') {
      expect(refused.status).toBe(400);
      expect(await refused.text()).toContain('must define tools');
    } else {
      // A tool choice without tools is refused.
      expect(refused.status).toBe(400);
      expect(await refused.text()).toContain("'tool_choice' is only allowed");
    }
    expect(recorded.errors).toEqual([]);
    expect(recorded.done).toBe(1);
  });

  it.each([
    ['invalid JSON', ['{"message": ', 'oops']],
    ['no arguments at all', []],
    ['a JSON list', ['[1, 2]']],
  ])('calls the tool with {} for %s', async (_, pieces) => {
    await standInFor(provider, (r, allowed) => ({
      text: ['ok'],
      toolCalls:
        allowed && (r.body.messages as unknown[]).length < 3
          ? [{ id: 'c1', name: 'everything__echo', argumentPieces: pieces }]
          : [],
    }));
    const access = fakeAccess();
    const recorded = recorder();
    await streamChat(request(provider, recorded, { tools: [echoTool], toolAccess: access }));
    expect(access.calls).toEqual([{}]);
    expect(recorded.done).toBe(1);
  });

  it('says nothing more once aborted in the middle of a tool call', async () => {
    const standIn = await standInFor(provider, alwaysCallsTool(['{}']));
    const recorded = recorder();
    const controller = new AbortController();
    let finish: (value: { text: string; isError: boolean }) => void = () => undefined;
    const access: McpToolAccess = {
      listTools: () => Promise.resolve([]),
      callTool: () =>
        new Promise((resolve) => {
          finish = resolve;
          controller.abort();
        }),
    };
    const chat = streamChat(
      request(provider, recorded, {
        tools: [echoTool],
        toolAccess: access,
        signal: controller.signal,
      }),
    );
    await vi.waitFor(() => expect(controller.signal.aborted).toBe(true));
    const seen = recorded.activity.length;
    finish({ text: 'late', isError: false });
    await chat;
    expect(recorded.activity).toHaveLength(seen);
    expect(recorded.activity.at(-1)?.status).toBe('running');
    expect([recorded.done, recorded.errors]).toEqual([0, []]);
    expect(standIn.requests).toHaveLength(1);
  });

  it('runs a tool that may change things only after the user allows it', async () => {
    await standInFor(provider, (r, allowed) => ({
      text: ['ok'],
      toolCalls:
        allowed && (r.body.messages as unknown[]).length < 3
          ? [{ id: 'c1', name: 'everything__echo', argumentPieces: ['{}'] }]
          : [],
    }));
    const writer = { ...echoTool, readOnly: false };
    for (const [confirm, runs] of [
      [undefined, 0],
      [() => Promise.resolve(false), 0],
      [() => Promise.reject(new Error('panel gone')), 0],
      [() => Promise.resolve(true), 1],
    ] as const) {
      const access = fakeAccess();
      const recorded = recorder();
      await streamChat(
        request(provider, recorded, {
          tools: [writer],
          toolAccess: access,
          ...(confirm ? { confirmTool: confirm } : {}),
        }),
      );
      expect(access.calls).toHaveLength(runs);
      expect(recorded.activity.at(-1)?.status).toBe(runs ? 'done' : 'error');
    }
  });
});

describe('errors never carry the key', () => {
  it.each([
    ['anthropic', 'Anthropic API error 401: '],
    ['openai', 'OpenAI API error 401: '],
    ['granite', 'IBM Granite API error 401: '],
  ] as const)('%s', async (provider, prefix) => {
    const wrongKey = 'wrongkey-9876543210-zyxwvu';
    await standInFor(provider, () => ({ text: [] }), { echoKeyInErrors: true });
    const recorded = recorder();
    await streamChat(request(provider, recorded, { apiKey: wrongKey }));
    expect(recorded.errors).toHaveLength(1);
    const [message] = recorded.errors as [string];
    expect(message.startsWith(prefix)).toBe(true);
    expect(message).toContain('[redacted]');
    expect(message).not.toContain(wrongKey);

    // The message as the panel would report it: the ring, its console echo and the log line.
    const lines: string[] = [];
    const ring = createDiagnosticsRing({
      storage: () => undefined,
      console: { info: () => {}, warn: () => {}, error: (...parts) => lines.push(parts.join(' ')) },
      writeAppLog: (_level, _source, text) => {
        lines.push(text);
        return Promise.resolve();
      },
      randomId: () => 'id',
    });
    ring.recordDiagnostic('error', 'ai', message, new Error(message));
    expect(lines.length).toBeGreaterThan(0);
    expect([...lines, ring.exportDiagnostics()].join('\n')).not.toContain(wrongKey);
  });
});

describe('watsonx and the local server', () => {
  it('streams a watsonx chat', async () => {
    const standIn = await standInFor('granite', () => ({ text: ['Gra', 'nite ', '✓'] }), {
      chunkBytes: 3,
    });
    const recorded = recorder();
    await streamChat(request('granite', recorded, { context: 'ls -la' }));
    expect([recorded.tokens.join(''), recorded.done, recorded.errors]).toEqual([
      'Granite ✓',
      1,
      [],
    ]);
    const [sent] = standIn.requests;
    expect(sent?.query.get('version')).toBe('2024-05-31');
    expect(sent?.body).toMatchObject({
      model_id: 'ibm/granite-3.3-8b-instruct',
      project_id: 'project-1',
      parameters: { max_new_tokens: 4096 },
      messages: [
        { role: 'system' },
        { role: 'user', content: [{ type: 'text', text: 'what is up?' }] },
      ],
    });
    const system = (sent?.body.messages as { content: string }[])[0]?.content ?? '';
    expect(system.endsWith('\n\n<terminal_context>\nls -la\n</terminal_context>')).toBe(true);
  });

  it('asks for a watsonx project ID and a key first', async () => {
    const cases = [
      [
        'granite',
        KEY,
        ' ',
        'IBM Granite requires a watsonx project ID. Add it in Settings → AI Tools.',
      ],
      ['openai', '  ', 'p', 'No API key configured. Add one in Settings → AI Tools.'],
    ] as const;
    for (const [provider, apiKey, projectId, message] of cases) {
      const recorded = recorder();
      await streamChat(request(provider, recorded, { apiKey, projectId }));
      expect(recorded.errors).toEqual([message]);
    }
  });

  it('streams a local chat with its system text and history cut to size', async () => {
    const standIn = await standInFor('ollama', () => ({ text: ['lo', 'cal'] }), {
      models: ['llama3.1:70b', 'mistral:7b'],
      chunkBytes: 4,
    });
    const recorded = recorder();
    const messages = Array.from({ length: 10 }, (_, i) => ({
      role: (i % 2 ? 'assistant' : 'user') as 'user' | 'assistant',
      content: `${i}`.repeat(i === 9 ? 5000 : 3),
    }));
    const context = 'c'.repeat(20_000);
    await streamChat(request('ollama', recorded, { messages, context }));
    expect([recorded.tokens.join(''), recorded.done, recorded.errors]).toEqual(['local', 1, []]);
    const chat = standIn.requests.find((r) => r.path === '/api/chat');
    expect(chat?.body).toMatchObject({
      model: 'mistral:7b',
      stream: true,
      keep_alive: '1m',
      options: { temperature: 0.3, num_ctx: 4096, num_predict: 768, num_batch: 128 },
    });
    const sent = chat?.body.messages as { role: string; content: string }[];
    expect(sent).toHaveLength(9);
    expect(sent[0]?.content).toHaveLength(10_000 + LOCAL_TRIM_NOTE.length + 2);
    expect(sent.slice(1, 8).map((m) => m.content)).toEqual(
      [2, 3, 4, 5, 6, 7, 8].map((i) => `${i}`.repeat(3)),
    );
    expect(sent[8]?.content).toBe(`${LOCAL_TRIM_NOTE}\n${'9'.repeat(4000)}`);
  });

  it('says where to get a local model server when none answers', async () => {
    const standIn = await standInFor('ollama', () => ({ text: [] }), { models: [] });
    const recorded = recorder();
    await streamChat(request('ollama', recorded));
    expect(recorded.errors).toEqual([
      'Ollama not found. Install it at https://ollama.com/download and pull a model (e.g. `ollama pull llama3.2`)',
    ]);
    await standIn.close();
    const closed = recorder();
    await streamChat(request('ollama', closed));
    expect(closed.errors[0]).toMatch(/^Ollama not found/);
  });
});

it('reads events split into single bytes, characters included', async () => {
  const text = ['Grüße ', '🙂🙃', ' 日本語', ' done'];
  await standInFor('anthropic', () => ({ text }), { chunkBytes: 1 });
  const recorded = recorder();
  await streamChat(request('anthropic', recorded));
  expect(recorded.tokens).toEqual(text);
  expect(recorded.done).toBe(1);
});

describe('Anthropic stream ends', () => {
  it('runs no tool_use block when the stop reason is not tool_use', async () => {
    const standIn = await standInFor('anthropic', () => ({
      text: ['plain answer'],
      toolCalls: [{ id: 'c1', name: 'everything__echo', argumentPieces: ['{}'] }],
      stopReason: 'end_turn',
    }));
    const access = fakeAccess();
    const recorded = recorder();
    await streamChat(request('anthropic', recorded, { tools: [echoTool], toolAccess: access }));
    expect([access.calls, recorded.done, standIn.requests.length]).toEqual([[], 1, 1]);
  });

  it('reports an error event inside the stream instead of a whole answer', async () => {
    // An overloaded service can end a stream that began well with an error event.
    await standInFor('anthropic', () => ({ text: ['half an '], streamError: 'Overloaded' }));
    const recorded = recorder();
    await streamChat(request('anthropic', recorded));
    expect([recorded.tokens, recorded.done, recorded.errors]).toEqual([
      ['half an '],
      0,
      ['Anthropic API error: Overloaded'],
    ]);
  });
});
