// What every provider client shares: the chat records and callbacks, requests that fail with
// the provider's own error text (never carrying the key), and callbacks that stay silent once
// the caller aborted.
import { errorText } from '../bridge/invoke';
import { REDACTED, redactSecrets } from '../common/diagnostics/redact';
import type { FetchFunction } from './providerTransport';

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface ToolActivity {
  id: string;
  server: string;
  tool: string;
  status: 'running' | 'done' | 'error';
  detail?: string;
}

export interface StreamCallbacks {
  onToken(text: string): void;
  onDone(): void;
  onError(message: string): void;
  onToolActivity?(activity: ToolActivity): void;
}

/**
 * A text with the key taken out, and then whatever else looks like a credential: a provider
 * may echo the key in an error answer, and an error text reaches the chat, the console and the
 * diagnostics ring.
 */
export function withoutKey(text: string, key: string): string {
  const trimmed = key.trim();
  const plain = trimmed.length >= 4 ? text.split(trimmed).join(REDACTED) : text;
  return redactSecrets(plain);
}

/** An error whose message has no key in it. */
export function providerError(error: unknown, key: string): Error {
  return new Error(withoutKey(errorText(error) || 'Unknown error', key));
}

export interface JsonRequest {
  fetch: FetchFunction;
  url: string;
  headers: Record<string, string>;
  body: unknown;
  signal: AbortSignal;
  /** Start of the text of a failed status, as "Anthropic API error". */
  errorLabel: string;
  key: string;
  method?: string;
}

/** Sends the request; a status other than 2xx fails with "<label> <status>: <answer text>". */
export async function sendJson(request: JsonRequest): Promise<Response> {
  let response: Response;
  try {
    response = await request.fetch(request.url, {
      method: request.method ?? 'POST',
      headers: request.headers,
      ...(request.body === undefined ? {} : { body: JSON.stringify(request.body) }),
      signal: request.signal,
    });
  } catch (error) {
    throw providerError(error, request.key);
  }
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    throw providerError(`${request.errorLabel} ${response.status}: ${text}`, request.key);
  }
  return response;
}

/** The body of a streaming answer, or the failure "No response body". */
export function streamBody(response: Response): ReadableStream<Uint8Array> {
  if (!response.body) throw new Error('No response body');
  return response.body;
}

/** Callbacks that say nothing after an abort, and end (done or error) at most once. */
export function guardedCallbacks(callbacks: StreamCallbacks, signal: AbortSignal): StreamCallbacks {
  let ended = false;
  const open = () => !ended && !signal.aborted;
  return {
    onToken(text) {
      if (open()) callbacks.onToken(text);
    },
    onDone() {
      if (!open()) return;
      ended = true;
      callbacks.onDone();
    },
    onError(message) {
      if (!open()) return;
      ended = true;
      callbacks.onError(message);
    },
    onToolActivity(activity) {
      if (open()) callbacks.onToolActivity?.(activity);
    },
  };
}

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
