// The cloud providers' stand-ins: Anthropic Messages, OpenAI chat completions and watsonx.ai
// chat, streaming (server-sent events) and not.
import {
  bearer,
  encodedOnce,
  hasToolBlocks,
  json,
  sse,
  startServer,
  type ModelScript,
  type StandInOptions,
} from './standInServer';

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
