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

export type Handler = (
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

export async function startServer(handler: Handler, options: StandInOptions): Promise<StandIn> {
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
export const json = (value: unknown) => JSON.stringify(value);

// A script that answers the same turn object again gets the same encoded body, so a benchmark
// measures the clients and not the stand-in's encoding.
const encodedBodies = new WeakMap<ScriptedTurn, Map<string, Buffer>>();
export function encodedOnce(turn: ScriptedTurn, variant: string, encode: () => string): Buffer {
  let bodies = encodedBodies.get(turn);
  if (!bodies) encodedBodies.set(turn, (bodies = new Map()));
  let body = bodies.get(variant);
  if (body === undefined) bodies.set(variant, (body = Buffer.from(encode(), 'utf8')));
  return body;
}
export const sse = (event: string, data: unknown) => `event: ${event}\ndata: ${json(data)}\n\n`;

export const bearer = (request: RecordedRequest) =>
  String(request.headers.authorization ?? '').replace(/^Bearer /, '');

export function hasToolBlocks(messages: unknown): boolean {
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
