// fetch() through the shell's HTTP facility, for the addresses its scope allows (the local
// model server). Redirects are not followed: a 3xx answer is returned as it is.
import { Channel } from './channel';
import { invokeRaw } from './invoke';

interface SentResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

type BodyMessage = { data: Uint8Array } | { end: true } | { error: string };

export interface HttpFetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  connectTimeout?: number; // milliseconds
  signal?: AbortSignal;
}

function abortError(): Error {
  const error = new Error('Request canceled');
  error.name = 'AbortError';
  return error;
}

export async function httpFetch(url: string, init: HttpFetchInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw abortError();
  const data = typeof init.body === 'string' ? new TextEncoder().encode(init.body) : init.body;
  const rid = await invokeRaw<number>('plugin:http|fetch', {
    clientConfig: {
      method: init.method ?? 'GET',
      url,
      headers: Object.entries(init.headers ?? {}),
      data: data ? Array.from(data) : null,
      connectTimeout: init.connectTimeout ?? null,
    },
  });
  const cancel = () => void invokeRaw('plugin:http|fetch_cancel', { rid });
  signal?.addEventListener('abort', cancel, { once: true });
  let sent: SentResponse;
  try {
    sent = await invokeRaw<SentResponse>('plugin:http|fetch_send', { rid });
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw error;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }

  // A status without a body (204, 304) may not be given a stream; the native side may drop
  // the request.
  const empty = sent.status === 204 || sent.status === 205 || sent.status === 304;
  if (empty) void invokeRaw('plugin:http|fetch_cancel_body', { rid });
  const response = new Response(empty ? null : bodyStream(rid, signal), {
    status: sent.status,
    statusText: sent.statusText,
    headers: sent.headers,
  });
  Object.defineProperty(response, 'url', { value: sent.url });
  return response;
}

// The response body: byte messages on a channel, then its end or an error.
function bodyStream(rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  const cancelBody = () => void invokeRaw('plugin:http|fetch_cancel_body', { rid });
  return new ReadableStream<Uint8Array>({
    start(controller) {
      const channel = new Channel<BodyMessage>((message) => {
        if ('data' in message) controller.enqueue(message.data);
        else if ('end' in message) controller.close();
        else controller.error(signal?.aborted ? abortError() : new Error(message.error));
      });
      signal?.addEventListener('abort', cancelBody, { once: true });
      // The channel carries the body and its end; the command's own answer adds nothing.
      invokeRaw('plugin:http|fetch_read_body', { rid, streamChannel: channel }).catch(
        () => undefined,
      );
    },
    cancel: cancelBody,
  });
}
