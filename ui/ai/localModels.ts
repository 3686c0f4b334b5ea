// The local model server (loopback, no key): its model list, the choice of a model that fits
// a laptop, and streaming chats and generations kept small enough for its memory.
import { readJsonLines, STOP_READING } from './lineStream';
import { errorText } from '../bridge/invoke';
import {
  guardedCallbacks,
  isObject,
  sendJson,
  streamBody,
  textOf,
  type ChatMessage,
  type StreamCallbacks,
} from './providerRequest';
import { providerTransport } from './providerTransport';

export interface LocalModel {
  name: string;
  [field: string]: unknown;
}

/** Generation options per kind of request: small contexts keep the server's memory low. */
export const LOCAL_OPTIONS = Object.freeze({
  chat: { temperature: 0.3, num_ctx: 4096, num_predict: 768, num_batch: 128 },
  generate: { temperature: 0.3, num_ctx: 2048, num_predict: 256, num_batch: 128 },
  once: { temperature: 0.2, num_ctx: 2048, num_predict: 512, num_batch: 128 },
});
/** The server unloads the model a minute after the last request. */
export const LOCAL_KEEP_ALIVE = '1m';
export const LOCAL_TRIM_NOTE = '[trimmed for local Ollama memory safety]';
const MAX_LOCAL_SYSTEM = 10_000;
const MAX_LOCAL_PROMPT = 10_000;
const LOCAL_HISTORY_MESSAGES = 8;
const MAX_LOCAL_MESSAGE = 4000;
const LIST_TIMEOUT_MS = 2000;

/** A text longer than `limit`: its first 40 %, the trimming note on its own line, the rest of its tail. */
export function headAndTailCut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = Math.floor(0.4 * limit);
  return `${text.slice(0, head)}\n${LOCAL_TRIM_NOTE}\n${text.slice(text.length - (limit - head))}`;
}

/** A text longer than `limit`: the trimming note, then its last `limit` characters. */
export function tailCut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return `${LOCAL_TRIM_NOTE}\n${text.slice(text.length - limit)}`;
}

export function ollamaNotFound(): string {
  return `Ollama not found. Install it at ${providerTransport().endpoints.ollamaDownloadPage} and pull a model (e.g. \`ollama pull llama3.2\`)`;
}

/** The local server's models; empty when it has none, does not answer or answers oddly. */
export async function listLocalModels(): Promise<LocalModel[]> {
  const { endpoints, shellFetch } = providerTransport();
  try {
    const response = await shellFetch(`${endpoints.ollama}/api/tags`, {
      method: 'GET',
      signal: AbortSignal.timeout(LIST_TIMEOUT_MS),
    });
    if (!response.ok) return [];
    const answer: unknown = await response.json();
    if (!isObject(answer) || !Array.isArray(answer.models)) return [];
    return answer.models.filter(
      (model): model is LocalModel => isObject(model) && typeof model.name === 'string',
    );
  } catch {
    return [];
  }
}

// Models this big do not run well beside an editor and a terminal on a laptop.
const LARGE_SIZE_TAG =
  /(?:^|[:_-])(?:30b|32b|33b|34b|65b|70b|72b|90b|110b|120b|180b|405b)(?:$|[:_-])/i;
const PREFERRED_PREFIXES = ['llama3.2', 'llama3.1', 'llama3', 'gemma2', 'phi3', 'mistral', 'qwen2'];

/** The model to use when none is set: a small, well-known one if there is one. */
export function chooseLocalModel(models: readonly LocalModel[]): string | null {
  if (models.length === 0) return null;
  const candidates = models.filter((model) => !LARGE_SIZE_TAG.test(model.name));
  for (const prefix of PREFERRED_PREFIXES) {
    const found = candidates.find((model) => model.name.startsWith(prefix));
    if (found) return found.name;
  }
  return (candidates[0] ?? models[0])?.name ?? null;
}

export async function pickLocalModel(): Promise<string | null> {
  return chooseLocalModel(await listLocalModels());
}

async function localModel(model: string): Promise<string> {
  const chosen = model !== '' ? model : await pickLocalModel();
  if (!chosen) throw new Error(ollamaNotFound());
  return chosen;
}

/** The messages of a local streaming chat: the system text and the last few messages, cut. */
export function localChatMessages(
  system: string,
  chat: readonly ChatMessage[],
): { role: string; content: string }[] {
  return [
    { role: 'system', content: headAndTailCut(system, MAX_LOCAL_SYSTEM) },
    ...chat.slice(-LOCAL_HISTORY_MESSAGES).map((message) => ({
      role: message.role,
      content: tailCut(message.content, MAX_LOCAL_MESSAGE),
    })),
  ];
}

async function streamLocal(
  path: '/api/chat' | '/api/generate',
  body: Record<string, unknown>,
  signal: AbortSignal,
  callbacks: StreamCallbacks,
  piece: (value: Record<string, unknown>) => string,
): Promise<void> {
  const { endpoints, shellFetch } = providerTransport();
  const response = await sendJson({
    fetch: shellFetch,
    url: `${endpoints.ollama}${path}`,
    headers: { 'Content-Type': 'application/json' },
    body,
    signal,
    errorLabel: 'Ollama error',
    key: '',
  });
  await readJsonLines(streamBody(response), (value) => {
    if (!isObject(value)) return;
    const text = piece(value);
    if (text !== '') callbacks.onToken(text);
    if (value.done === true) return STOP_READING;
  });
  if (signal.aborted) return;
  callbacks.onDone();
}

export async function streamLocalChat(request: {
  model: string;
  system: string;
  messages: readonly ChatMessage[];
  signal: AbortSignal;
  callbacks: StreamCallbacks;
}): Promise<void> {
  const model = await localModel(request.model);
  await streamLocal(
    '/api/chat',
    {
      model,
      stream: true,
      keep_alive: LOCAL_KEEP_ALIVE,
      options: LOCAL_OPTIONS.chat,
      messages: localChatMessages(request.system, request.messages),
    },
    request.signal,
    request.callbacks,
    (value) => (isObject(value.message) ? textOf(value.message.content) : ''),
  );
}

/** A streaming generation on the local server (the summary overlay). */
export async function streamLocalGenerate(
  model: string,
  prompt: string,
  signal: AbortSignal,
  callbacks: StreamCallbacks,
): Promise<void> {
  const guarded = guardedCallbacks(callbacks, signal);
  try {
    const chosen = await localModel(model);
    await streamLocal(
      '/api/generate',
      {
        model: chosen,
        prompt: tailCut(prompt, MAX_LOCAL_PROMPT),
        stream: true,
        keep_alive: LOCAL_KEEP_ALIVE,
        options: LOCAL_OPTIONS.generate,
      },
      signal,
      guarded,
      (value) => textOf(value.response),
    );
  } catch (error) {
    if (signal.aborted) return;
    guarded.onError(errorText(error) || 'Unknown error');
  }
}

/** A one-shot local chat; answers the whole text. */
export async function completeLocalOnce(
  model: string,
  system: string,
  messages: readonly ChatMessage[],
  signal: AbortSignal,
): Promise<string> {
  const chosen = await localModel(model);
  const { endpoints, webFetch } = providerTransport();
  const response = await sendJson({
    fetch: webFetch,
    url: `${endpoints.ollama}/api/chat`,
    headers: { 'Content-Type': 'application/json' },
    body: {
      model: chosen,
      stream: false,
      keep_alive: LOCAL_KEEP_ALIVE,
      options: LOCAL_OPTIONS.once,
      messages: [{ role: 'system', content: system }, ...messages],
    },
    signal,
    errorLabel: 'Ollama error',
    key: '',
  });
  const answer: unknown = await response.json();
  return isObject(answer) && isObject(answer.message) ? textOf(answer.message.content) : '';
}
