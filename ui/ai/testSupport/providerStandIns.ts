// Stand-ins for the model providers on loopback, for tests and benchmarks: each speaks its
// provider's wire format (Anthropic Messages, OpenAI chat completions and watsonx chat as
// server-sent events, the local model server as JSON lines with its model list) and enforces
// the rules of the real service that the clients depend on: the key, the provider's refusal
// of tool blocks without tools, tool choice only with tools. What the "model" answers is a
// script. Every answer carries the headers a browser needs to read it from another origin.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface ScriptedToolCall {
  id: string;
  name: string;
  /** The arguments' JSON as the model streams it, in pieces. */
  argumentPieces: string[];
}

export interface ScriptedTurn {
  text: string[];
  toolCalls?: ScriptedToolCall[];
  /** Anthropic: the stop reason to send instead of the one the calls imply. */
  stopReason?: string;
  /** Anthropic: an error event (an overloaded service) sent after the text, ending the stream. */
  streamError?: string;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage['headers'];
  body: Record<string, unknown>;
}

/** What the model says to one request; `toolsAllowed` is false when it may call no tool. */
export type ModelScript = (request: RecordedRequest, toolsAllowed: boolean) => ScriptedTurn;

export interface StandInOptions {
  /** The key the service accepts (not used by the local server). */
  key?: string;
  /** Writes the answer in pieces of this many bytes, each its own network write. */
  chunkBytes?: number;
  /** A rejected key is echoed in the error answer, as the worst a service might do. */
  echoKeyInErrors?: boolean;
  /** The local server's installed models. */
  models?: string[];
  port?: number;
}

export interface StandIn {
  url: string;
  port: number;
  requests: RecordedRequest[];
  close(): Promise<void>;
}

const CORS_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers':
    'content-type, authorization, x-api-key, anthropic-version, anthropic-dangerous-direct-browser-access',
  'Access-Control-Max-Age': '600',
};

type Handler = (
  request: RecordedRequest,
  reply: (status: number, type: string, body: string | Buffer) => Promise<void>,
) => Promise<void>;

async function readBody(message: IncomingMessage): Promise<Record<string, unknown>> {
  const chunks: Buffer[] = [];
  for await (const chunk of message) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString('utf8');
  if (text === '') return {};
  const parsed: unknown = JSON.parse(text);
  return typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
}

async function writeAnswer(
  response: ServerResponse,
  status: number,
  type: string,
  body: string | Buffer,
  chunkBytes: number | undefined,
): Promise<void> {
  response.writeHead(status, {
    'Content-Type': type,
    'Cache-Control': 'no-cache',
    ...CORS_HEADERS,
  });
  const bytes = typeof body === 'string' ? Buffer.from(body, 'utf8') : body;
  if (!chunkBytes) {
    response.end(bytes);
    return;
  }
  response.socket?.setNoDelay(true);
  for (let at = 0; at < bytes.length; at += chunkBytes) {
    response.write(bytes.subarray(at, at + chunkBytes));
    // A pause between writes, so each piece leaves as a packet of its own.
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  response.end();
}

async function startServer(handler: Handler, options: StandInOptions): Promise<StandIn> {
  const requests: RecordedRequest[] = [];
  const server: Server = createServer((message, response) => {
    void (async () => {
      try {
        if (message.method === 'OPTIONS') {
          response.writeHead(204, CORS_HEADERS);
          response.end();
          return;
        }
        const url = new URL(message.url ?? '/', 'http://stand-in');
        const request: RecordedRequest = {
          method: message.method ?? 'GET',
          path: url.pathname,
          query: url.searchParams,
          headers: message.headers,
          body: await readBody(message),
        };
        requests.push(request);
        await handler(request, (status, type, body) =>
          writeAnswer(response, status, type, body, options.chunkBytes),
        );
      } catch (error) {
        if (!response.headersSent) response.writeHead(500, CORS_HEADERS);
        response.end(String(error));
      }
    })();
  });
  await new Promise<void>((resolve) => server.listen(options.port ?? 0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

const json = (value: unknown) => JSON.stringify(value);

// A script that answers the same turn object again gets the same encoded body, so a benchmark
// measures the clients and not the stand-in's encoding.
const encodedBodies = new WeakMap<ScriptedTurn, Map<string, Buffer>>();
function encodedOnce(turn: ScriptedTurn, variant: string, encode: () => string): Buffer {
  let bodies = encodedBodies.get(turn);
  if (!bodies) encodedBodies.set(turn, (bodies = new Map()));
  let body = bodies.get(variant);
  if (body === undefined) bodies.set(variant, (body = Buffer.from(encode(), 'utf8')));
  return body;
}
const sse = (event: string, data: unknown) => `event: ${event}\ndata: ${json(data)}\n\n`;

const bearer = (request: RecordedRequest) =>
  String(request.headers.authorization ?? '').replace(/^Bearer /, '');

function hasToolBlocks(messages: unknown): boolean {
  if (!Array.isArray(messages)) return false;
  return messages.some(
    (message) =>
      Array.isArray((message as { content?: unknown }).content) &&
      ((message as { content: unknown[] }).content as { type?: unknown }[]).some(
        (block) => block?.type === 'tool_use' || block?.type === 'tool_result',
      ),
  );
}

/** Anthropic's Messages endpoint, streaming and not. */
export function startAnthropicStandIn(script: ModelScript, options: StandInOptions = {}) {
  const key = options.key ?? 'anthropic-test-key';
  return startServer(async (request, reply) => {
    const fail = (status: number, type: string, message: string) =>
      reply(status, 'application/json', json({ type: 'error', error: { type, message } }));
    if (request.path !== '/v1/messages' || request.method !== 'POST')
      return fail(404, 'not_found_error', 'Not found');
    // Older clients send the key as x-api-key, newer ones as a bearer token: both are taken.
    if (request.headers['x-api-key'] !== key && bearer(request) !== key)
      return fail(
        401,
        'authentication_error',
        options.echoKeyInErrors
          ? `invalid x-api-key: ${String(request.headers['x-api-key'])}`
          : 'invalid x-api-key',
      );
    if (typeof request.headers['anthropic-version'] !== 'string')
      return fail(400, 'invalid_request_error', 'anthropic-version: header is required');
    const { body } = request;
    const tools = Array.isArray(body.tools) ? body.tools : undefined;
    if (hasToolBlocks(body.messages) && !tools)
      return fail(
        400,
        'invalid_request_error',
        'Requests which include `tool_use` or `tool_result` blocks must define tools.',
      );
    if (body.tool_choice !== undefined && !tools)
      return fail(
        400,
        'invalid_request_error',
        'tool_choice may only be specified while providing tools.',
      );
    const allowed =
      tools !== undefined && (body.tool_choice as { type?: string } | undefined)?.type !== 'none';
    const turn = script(request, allowed);
    const calls = allowed ? (turn.toolCalls ?? []) : [];
    const model = String(body.model);
    const stopReason = turn.stopReason ?? (calls.length > 0 ? 'tool_use' : 'end_turn');
    if (body.stream !== true) {
      const content = [
        ...(turn.text.length > 0 ? [{ type: 'text', text: turn.text.join('') }] : []),
        ...calls.map((call) => ({
          type: 'tool_use',
          id: call.id,
          name: call.name,
          input: JSON.parse(call.argumentPieces.join('') || '{}') as unknown,
        })),
      ];
      return reply(
        200,
        'application/json',
        json({
          id: 'msg_stand_in',
          type: 'message',
          role: 'assistant',
          model,
          content,
          stop_reason: stopReason,
          stop_sequence: null,
          usage: { input_tokens: 10, output_tokens: 10 },
        }),
      );
    }
    const encode = () => {
      const events: string[] = [
        sse('message_start', {
          type: 'message_start',
          message: {
            id: 'msg_stand_in',
            type: 'message',
            role: 'assistant',
            model,
            content: [],
            stop_reason: null,
            stop_sequence: null,
            usage: { input_tokens: 10, output_tokens: 1 },
          },
        }),
      ];
      let index = 0;
      if (turn.text.length > 0) {
        events.push(
          sse('content_block_start', {
            type: 'content_block_start',
            index,
            content_block: { type: 'text', text: '' },
          }),
        );
        for (const text of turn.text)
          events.push(
            sse('content_block_delta', {
              type: 'content_block_delta',
              index,
              delta: { type: 'text_delta', text },
            }),
          );
        events.push(sse('content_block_stop', { type: 'content_block_stop', index }));
        index++;
      }
      if (turn.streamError !== undefined) {
        events.push(
          sse('error', {
            type: 'error',
            error: { type: 'overloaded_error', message: turn.streamError },
          }),
        );
        return events.join('');
      }
      for (const call of calls) {
        events.push(
          sse('content_block_start', {
            type: 'content_block_start',
            index,
            content_block: { type: 'tool_use', id: call.id, name: call.name, input: {} },
          }),
        );
        for (const piece of call.argumentPieces)
          events.push(
            sse('content_block_delta', {
              type: 'content_block_delta',
              index,
              delta: { type: 'input_json_delta', partial_json: piece },
            }),
          );
        events.push(sse('content_block_stop', { type: 'content_block_stop', index }));
        index++;
      }
      events.push(
        sse('message_delta', {
          type: 'message_delta',
          delta: { stop_reason: stopReason, stop_sequence: null },
          usage: { output_tokens: 10 },
        }),
        sse('message_stop', { type: 'message_stop' }),
      );
      return events.join('');
    };
    const variant = `anthropic ${model} ${String(allowed)}`;
    return reply(200, 'text/event-stream; charset=utf-8', encodedOnce(turn, variant, encode));
  }, options);
}

/** OpenAI's chat completions endpoint, streaming and not. */
export function startOpenAiStandIn(script: ModelScript, options: StandInOptions = {}) {
  const key = options.key ?? 'openai-test-key';
  return startServer(async (request, reply) => {
    const fail = (status: number, type: string, message: string) =>
      reply(
        status,
        'application/json',
        json({ error: { message, type, param: null, code: null } }),
      );
    if (request.path !== '/v1/chat/completions' || request.method !== 'POST')
      return fail(404, 'invalid_request_error', 'Not found');
    if (bearer(request) !== key)
      return fail(
        401,
        'invalid_request_error',
        `Incorrect API key provided: ${options.echoKeyInErrors ? bearer(request) : '***'}.`,
      );
    const { body } = request;
    const tools = Array.isArray(body.tools) ? body.tools : undefined;
    if (body.tool_choice !== undefined && !tools)
      return fail(
        400,
        'invalid_request_error',
        "'tool_choice' is only allowed when 'tools' are specified.",
      );
    const allowed = tools !== undefined && body.tool_choice !== 'none';
    const turn = script(request, allowed);
    const calls = allowed ? (turn.toolCalls ?? []) : [];
    const base = { id: 'chatcmpl-stand-in', created: 1_700_000_000, model: String(body.model) };
    const finish = calls.length > 0 ? 'tool_calls' : 'stop';
    if (body.stream !== true) {
      return reply(
        200,
        'application/json',
        json({
          ...base,
          object: 'chat.completion',
          choices: [
            {
              index: 0,
              message: { role: 'assistant', content: turn.text.join(''), refusal: null },
              logprobs: null,
              finish_reason: 'stop',
            },
          ],
          usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 },
        }),
      );
    }
    const chunk = (delta: unknown, finishReason: string | null = null) =>
      `data: ${json({
        ...base,
        object: 'chat.completion.chunk',
        choices: [{ index: 0, delta, logprobs: null, finish_reason: finishReason }],
      })}\n\n`;
    const encode = () => {
      const events = [chunk({ role: 'assistant', content: '' })];
      for (const text of turn.text) events.push(chunk({ content: text }));
      calls.forEach((call, index) => {
        events.push(
          chunk({
            tool_calls: [
              {
                index,
                id: call.id,
                type: 'function',
                function: { name: call.name, arguments: '' },
              },
            ],
          }),
        );
        for (const piece of call.argumentPieces)
          events.push(chunk({ tool_calls: [{ index, function: { arguments: piece } }] }));
      });
      events.push(chunk({}, finish), 'data: [DONE]\n\n');
      return events.join('');
    };
    const variant = `openai ${base.model} ${String(allowed)}`;
    return reply(200, 'text/event-stream; charset=utf-8', encodedOnce(turn, variant, encode));
  }, options);
}

/** watsonx.ai's chat: one answer on the chat path, events on the chat stream path. */
export function startWatsonxStandIn(script: ModelScript, options: StandInOptions = {}) {
  const key = options.key ?? 'watsonx-test-token';
  return startServer(async (request, reply) => {
    const fail = (status: number, code: string, message: string) =>
      reply(
        status,
        'application/json',
        json({ errors: [{ code, message }], trace: 'stand-in', status_code: status }),
      );
    const streaming = request.path === '/ml/v1/text/chat_stream';
    if ((!streaming && request.path !== '/ml/v1/text/chat') || request.method !== 'POST')
      return fail(404, 'not_found', 'Not found');
    if (bearer(request) !== key)
      return fail(
        401,
        'authentication_token_not_valid',
        options.echoKeyInErrors
          ? `Failed to authenticate the token ${bearer(request)}`
          : 'Failed to authenticate the token',
      );
    if (!request.query.get('version')) return fail(400, 'missing_version', 'version is required');
    const { body } = request;
    if (typeof body.project_id !== 'string' || body.project_id === '')
      return fail(400, 'json_validation_error', 'project_id or space_id is required');
    const turn = script(request, false);
    const base = {
      id: 'chat-stand-in',
      model_id: String(body.model_id),
      model: String(body.model_id),
      created: 1_700_000_000,
      model_version: '3.3.0',
      created_at: '2026-01-01T00:00:00.000Z',
    };
    if (!streaming) {
      return reply(
        200,
        'application/json',
        json({
          ...base,
          choices: [
            {
              index: 0,
              message: { role: 'assistant', content: turn.text.join('') },
              finish_reason: 'stop',
            },
          ],
          usage: { completion_tokens: 10, prompt_tokens: 10, total_tokens: 20 },
        }),
      );
    }
    let id = 0;
    const event = (delta: unknown, finishReason: string | null) =>
      `id: ${++id}\nevent: message\ndata: ${json({
        ...base,
        choices: [{ index: 0, delta, finish_reason: finishReason }],
      })}\n\n`;
    const events = [event({ role: 'assistant', content: '' }, null)];
    for (const text of turn.text) events.push(event({ content: text }, null));
    events.push(event({ content: '' }, 'stop'));
    return reply(200, 'text/event-stream; charset=utf-8', events.join(''));
  }, options);
}

/** The local model server: its model list, chats and generations as JSON lines. */
export function startOllamaStandIn(script: ModelScript, options: StandInOptions = {}) {
  const models = options.models ?? ['llama3.2:3b'];
  return startServer(async (request, reply) => {
    const fail = (status: number, message: string) =>
      reply(status, 'application/json', json({ error: message }));
    if (request.path === '/api/tags' && request.method === 'GET')
      return reply(
        200,
        'application/json',
        json({
          models: models.map((name) => ({
            name,
            model: name,
            modified_at: '2026-01-01T00:00:00Z',
            size: 2_000_000_000,
            digest: 'stand-in',
            details: { format: 'gguf', family: 'llama', parameter_size: '3B' },
          })),
        }),
      );
    const chat = request.path === '/api/chat';
    if ((!chat && request.path !== '/api/generate') || request.method !== 'POST')
      return fail(404, '404 page not found');
    const { body } = request;
    if (!models.includes(String(body.model)))
      return fail(404, `model "${String(body.model)}" not found, try pulling it first`);
    const turn = script(request, false);
    const base = { model: String(body.model), created_at: '2026-01-01T00:00:00Z' };
    const piece = (text: string) =>
      chat ? { message: { role: 'assistant', content: text } } : { response: text };
    const end = {
      ...base,
      ...piece(''),
      done: true,
      done_reason: 'stop',
      total_duration: 1000,
      load_duration: 10,
      prompt_eval_count: 10,
      prompt_eval_duration: 100,
      eval_count: turn.text.length,
      eval_duration: 100,
    };
    if (body.stream === false)
      return reply(200, 'application/json', json({ ...end, ...piece(turn.text.join('')) }));
    const lines = turn.text.map((text) => json({ ...base, ...piece(text), done: false }));
    lines.push(json(end));
    return reply(200, 'application/x-ndjson', lines.map((line) => `${line}\n`).join(''));
  }, options);
}
