// The local model server's stand-in: its model list, chats and generations as JSON lines.
import { json, startServer, type ModelScript, type StandInOptions } from './standInServer';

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
