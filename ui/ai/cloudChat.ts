// Streaming chats with the cloud providers: the Anthropic Messages and OpenAI chat completions
// tool loops (at most five requests, tool calls run one after the other between them) and the
// watsonx chat stream without tools.
import {
  executeTool,
  toolSummaryLine,
  type AssistantTool,
  type McpToolAccess,
  type ToolConfirmation,
  type ToolResult,
} from './assistantTools';
import { readEventStream } from './lineStream';
import {
  isObject,
  sendJson,
  streamBody,
  textOf,
  type ChatMessage,
  type StreamCallbacks,
} from './providerRequest';
import type { FetchFunction } from './providerTransport';

/** Four passes may call tools; the fifth must answer in words. */
export const MAX_PASSES = 5;
const MAX_ANSWER_TOKENS = 4096;
export const ANTHROPIC_VERSION = '2023-06-01';
export const WATSONX_VERSION = '2024-05-31';

export interface CloudChat {
  fetch: FetchFunction;
  endpoint: string;
  model: string;
  key: string;
  system: string;
  messages: readonly ChatMessage[];
  tools: readonly AssistantTool[];
  toolResultTokens: number;
  signal: AbortSignal;
  /** Already guarded: silent after an abort. */
  callbacks: StreamCallbacks;
  confirmTool?: ToolConfirmation;
  toolAccess?: McpToolAccess;
  locale?: string;
}

interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

/** Streamed tool arguments; empty or not a JSON object: no arguments. */
export function parseToolArguments(json: string): Record<string, unknown> {
  if (json.trim() === '') return {};
  try {
    const value: unknown = JSON.parse(json);
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

/** Runs the calls in order, reporting each; undefined when the caller aborted meanwhile. */
async function runToolCalls(
  chat: CloudChat,
  calls: readonly ToolCall[],
): Promise<ToolResult[] | undefined> {
  const results: ToolResult[] = [];
  for (const call of calls) {
    const entry = chat.tools.find((tool) => tool.name === call.name);
    const activity = {
      id: call.id,
      server: entry?.server ?? 'unknown',
      tool: entry?.tool ?? call.name,
    };
    chat.callbacks.onToolActivity?.({ ...activity, status: 'running' });
    const result = await executeTool(chat.tools, call.name, call.input, chat.toolResultTokens, {
      ...(chat.confirmTool ? { confirm: chat.confirmTool } : {}),
      ...(chat.toolAccess ? { access: chat.toolAccess } : {}),
      ...(chat.locale ? { locale: chat.locale } : {}),
    });
    if (chat.signal.aborted) return undefined;
    chat.callbacks.onToolActivity?.({
      ...activity,
      status: result.isError ? 'error' : 'done',
      detail: toolSummaryLine(result.text),
    });
    results.push(result);
  }
  return results;
}

/**
 * The tools of one pass. A provider refuses a conversation that holds tool calls when the
 * request names no tools, so the last pass still sends them but allows no call.
 */
function passTools<T>(
  chat: CloudChat,
  pass: number,
  shape: (tool: AssistantTool) => T,
  noChoice: unknown,
) {
  if (chat.tools.length === 0) return {};
  return {
    tools: chat.tools.map(shape),
    ...(pass === MAX_PASSES - 1 ? { tool_choice: noChoice } : {}),
  };
}

export async function anthropicChat(chat: CloudChat): Promise<void> {
  const messages: unknown[] = chat.messages.map(({ role, content }) => ({ role, content }));
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const response = await sendJson({
      fetch: chat.fetch,
      url: `${chat.endpoint}/v1/messages`,
      headers: {
        'Content-Type': 'application/json',
        'x-api-key': chat.key,
        'anthropic-version': ANTHROPIC_VERSION,
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      body: {
        model: chat.model,
        max_tokens: MAX_ANSWER_TOKENS,
        system: chat.system,
        stream: true,
        messages,
        ...passTools(
          chat,
          pass,
          (tool) => ({
            name: tool.name,
            description: tool.description,
            input_schema: tool.inputSchema,
          }),
          { type: 'none' },
        ),
      },
      signal: chat.signal,
      errorLabel: 'Anthropic API error',
      key: chat.key,
    });
    let text = '';
    let stopReason = '';
    let streamError: string | undefined;
    const pending = new Map<number, { id: string; name: string; json: string }>();
    await readEventStream(streamBody(response), (event) => {
      if (!isObject(event)) return;
      if (event.type === 'content_block_start') {
        const block = event.content_block;
        if (isObject(block) && block.type === 'tool_use' && typeof event.index === 'number')
          pending.set(event.index, { id: textOf(block.id), name: textOf(block.name), json: '' });
      } else if (event.type === 'content_block_delta' && isObject(event.delta)) {
        const delta = event.delta;
        if (delta.type === 'text_delta' && typeof delta.text === 'string') {
          text += delta.text;
          chat.callbacks.onToken(delta.text);
        } else if (delta.type === 'input_json_delta' && typeof delta.partial_json === 'string') {
          const call = typeof event.index === 'number' ? pending.get(event.index) : undefined;
          if (call) call.json += delta.partial_json;
        }
      } else if (event.type === 'message_delta' && isObject(event.delta)) {
        if (typeof event.delta.stop_reason === 'string') stopReason = event.delta.stop_reason;
      } else if (event.type === 'error') {
        // An error inside a stream that began well (an overloaded service): the answer is
        // cut short and must not pass for a whole one.
        const detail = isObject(event.error) ? textOf(event.error.message) : '';
        streamError = `Anthropic API error: ${detail || 'the stream ended with an error'}`;
      }
    });
    if (chat.signal.aborted) return;
    if (streamError !== undefined) throw new Error(streamError);
    // The last pass allows no call; one that comes anyway is not run, its result could go nowhere.
    if (stopReason !== 'tool_use' || pending.size === 0 || pass === MAX_PASSES - 1) break;
    const calls = [...pending.entries()]
      .sort(([a], [b]) => a - b)
      .map(([, call]) => ({ id: call.id, name: call.name, input: parseToolArguments(call.json) }));
    const results = await runToolCalls(chat, calls);
    if (!results) return;
    messages.push({
      role: 'assistant',
      content: [
        ...(text === '' ? [] : [{ type: 'text', text }]),
        ...calls.map((call) => ({
          type: 'tool_use',
          id: call.id,
          name: call.name,
          input: call.input,
        })),
      ],
    });
    messages.push({
      role: 'user',
      content: calls.map((call, i) => ({
        type: 'tool_result',
        tool_use_id: call.id,
        content: results[i]?.text ?? '',
        is_error: results[i]?.isError ?? true,
      })),
    });
  }
  chat.callbacks.onDone();
}

export async function openAiChat(chat: CloudChat): Promise<void> {
  const messages: unknown[] = [
    { role: 'system', content: chat.system },
    ...chat.messages.map(({ role, content }) => ({ role, content })),
  ];
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const response = await sendJson({
      fetch: chat.fetch,
      url: `${chat.endpoint}/v1/chat/completions`,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${chat.key}` },
      body: {
        model: chat.model,
        max_tokens: MAX_ANSWER_TOKENS,
        stream: true,
        messages,
        ...passTools(
          chat,
          pass,
          (tool) => ({
            type: 'function',
            function: {
              name: tool.name,
              description: tool.description,
              parameters: tool.inputSchema,
            },
          }),
          'none',
        ),
      },
      signal: chat.signal,
      errorLabel: 'OpenAI API error',
      key: chat.key,
    });
    let text = '';
    const pending = new Map<number, { id: string; name: string; args: string }>();
    await readEventStream(streamBody(response), (event) => {
      if (!isObject(event) || !Array.isArray(event.choices)) return;
      const choice: unknown = event.choices[0];
      if (!isObject(choice) || !isObject(choice.delta)) return;
      const delta = choice.delta;
      if (typeof delta.content === 'string' && delta.content !== '') {
        text += delta.content;
        chat.callbacks.onToken(delta.content);
      }
      if (!Array.isArray(delta.tool_calls)) return;
      for (const piece of delta.tool_calls as unknown[]) {
        if (!isObject(piece)) continue;
        const index = typeof piece.index === 'number' ? piece.index : 0;
        const call = pending.get(index) ?? { id: '', name: '', args: '' };
        pending.set(index, call);
        if (typeof piece.id === 'string') call.id = piece.id;
        if (isObject(piece.function)) {
          if (typeof piece.function.name === 'string') call.name = piece.function.name;
          if (typeof piece.function.arguments === 'string') call.args += piece.function.arguments;
        }
      }
    });
    if (chat.signal.aborted) return;
    const named = [...pending.entries()]
      .sort(([a], [b]) => a - b)
      .map(([, call]) => call)
      .filter((call) => call.name !== '');
    if (named.length === 0 || pass === MAX_PASSES - 1) break;
    messages.push({
      role: 'assistant',
      content: text === '' ? null : text,
      tool_calls: named.map((call) => ({
        id: call.id,
        type: 'function',
        function: { name: call.name, arguments: call.args === '' ? '{}' : call.args },
      })),
    });
    const calls = named.map((call) => ({
      id: call.id,
      name: call.name,
      input: parseToolArguments(call.args),
    }));
    const results = await runToolCalls(chat, calls);
    if (!results) return;
    calls.forEach((call, i) =>
      messages.push({ role: 'tool', tool_call_id: call.id, content: results[i]?.text ?? '' }),
    );
  }
  chat.callbacks.onDone();
}

/** The chat in watsonx's form: user contents as text parts, assistant contents as text. */
export function watsonxMessages(system: string, chat: readonly ChatMessage[]): unknown[] {
  return [
    { role: 'system', content: system },
    ...chat.map((message) =>
      message.role === 'user'
        ? { role: 'user', content: [{ type: 'text', text: message.content }] }
        : { role: 'assistant', content: message.content },
    ),
  ];
}

export async function watsonxChat(chat: CloudChat & { projectId: string }): Promise<void> {
  // watsonx streams a chat from its own path; the plain chat path answers in one piece.
  const response = await sendJson({
    fetch: chat.fetch,
    url: `${chat.endpoint}/ml/v1/text/chat_stream?version=${WATSONX_VERSION}`,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${chat.key}` },
    body: {
      model_id: chat.model,
      project_id: chat.projectId,
      stream: true,
      messages: watsonxMessages(chat.system, chat.messages),
      parameters: { max_new_tokens: MAX_ANSWER_TOKENS },
    },
    signal: chat.signal,
    errorLabel: 'IBM Granite API error',
    key: chat.key,
  });
  await readEventStream(streamBody(response), (event) => {
    if (!isObject(event) || !Array.isArray(event.choices)) return;
    const choice: unknown = event.choices[0];
    if (isObject(choice) && isObject(choice.delta) && typeof choice.delta.content === 'string')
      if (choice.delta.content !== '') chat.callbacks.onToken(choice.delta.content);
  });
  if (chat.signal.aborted) return;
  chat.callbacks.onDone();
}
