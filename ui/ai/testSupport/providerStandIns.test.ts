// The stand-ins speak what the real services speak: each provider's official client reads
// their streams and answers without error, tool calls included.
import Anthropic from '@anthropic-ai/sdk';
import { WatsonXAI } from '@ibm-cloud/watsonx-ai';
import { BearerTokenAuthenticator } from '@ibm-cloud/watsonx-ai/authentication';
import { Ollama } from 'ollama';
import OpenAI from 'openai';
import { afterEach, describe, expect, it } from 'vitest';
import {
  startAnthropicStandIn,
  startOllamaStandIn,
  startOpenAiStandIn,
  startWatsonxStandIn,
  type ModelScript,
  type StandIn,
} from './providerStandIns';

const running: StandIn[] = [];
afterEach(async () => {
  await Promise.all(running.splice(0).map((standIn) => standIn.close()));
});
async function started(standIn: Promise<StandIn>): Promise<StandIn> {
  const value = await standIn;
  running.push(value);
  return value;
}

// Text with a character outside the basic plane, so it travels split over several bytes.
const script: ModelScript = (_request, toolsAllowed) => ({
  text: ['Héllo', ' wörld ', '🙂'],
  ...(toolsAllowed
    ? {
        toolCalls: [
          { id: 'call_1', name: 'everything__echo', argumentPieces: ['{"message":', '"hi"}'] },
        ],
      }
    : {}),
});

describe('the official clients read the stand-ins', () => {
  it('Anthropic: text and a tool call, streamed and whole', async () => {
    const standIn = await started(
      startAnthropicStandIn(script, { key: 'sk-ant-test', chunkBytes: 7 }),
    );
    const client = new Anthropic({ apiKey: 'sk-ant-test', baseURL: standIn.url, maxRetries: 0 });
    const tools = [
      { name: 'everything__echo', input_schema: { type: 'object' as const, properties: {} } },
    ];
    const message = await client.messages
      .stream({ model: 'm', max_tokens: 10, messages: [{ role: 'user', content: 'hi' }], tools })
      .finalMessage();
    expect(message.stop_reason).toBe('tool_use');
    expect(message.content).toMatchObject([
      { type: 'text', text: 'Héllo wörld 🙂' },
      { type: 'tool_use', id: 'call_1', name: 'everything__echo', input: { message: 'hi' } },
    ]);
    const whole = await client.messages.create({
      model: 'm',
      max_tokens: 10,
      messages: [{ role: 'user', content: 'hi' }],
    });
    expect(whole.content).toEqual([{ type: 'text', text: 'Héllo wörld 🙂' }]);
    await expect(
      new Anthropic({ apiKey: 'wrong', baseURL: standIn.url, maxRetries: 0 }).messages.create({
        model: 'm',
        max_tokens: 10,
        messages: [{ role: 'user', content: 'hi' }],
      }),
    ).rejects.toMatchObject({ status: 401 });
  });

  it('OpenAI: text and a tool call, streamed and whole', async () => {
    const standIn = await started(startOpenAiStandIn(script, { key: 'sk-test', chunkBytes: 5 }));
    const client = new OpenAI({ apiKey: 'sk-test', baseURL: `${standIn.url}/v1`, maxRetries: 0 });
    const completion = await client.chat.completions
      .stream({
        model: 'gpt-4o',
        messages: [{ role: 'user', content: 'hi' }],
        tools: [{ type: 'function', function: { name: 'everything__echo', parameters: {} } }],
      })
      .finalChatCompletion();
    const message = completion.choices[0]?.message;
    expect(message?.content).toBe('Héllo wörld 🙂');
    expect(message?.tool_calls).toMatchObject([
      {
        id: 'call_1',
        type: 'function',
        function: {
          name: 'everything__echo',
          arguments: '{"message":"hi"}',
        },
      },
    ]);
    const whole = await client.chat.completions.create({
      model: 'gpt-4o',
      messages: [{ role: 'user', content: 'hi' }],
    });
    expect(whole.choices[0]?.message.content).toBe('Héllo wörld 🙂');
  });

  it('watsonx: the chat stream and the whole chat', async () => {
    const standIn = await started(startWatsonxStandIn(script, { key: 'iam-token', chunkBytes: 9 }));
    const client = WatsonXAI.newInstance({
      version: '2024-05-31',
      serviceUrl: standIn.url,
      authenticator: new BearerTokenAuthenticator({ bearerToken: 'iam-token' }),
    });
    const stream = await client.textChatStream({
      modelId: 'ibm/granite-3.3-8b-instruct',
      projectId: 'project',
      messages: [{ role: 'user', content: [{ type: 'text', text: 'hi' }] }],
      returnObject: true,
    });
    let text = '';
    for await (const event of stream) text += event.data.choices[0]?.delta?.content ?? '';
    expect(text).toBe('Héllo wörld 🙂');
    const whole = await client.textChat({
      modelId: 'ibm/granite-3.3-8b-instruct',
      projectId: 'project',
      messages: [{ role: 'user', content: [{ type: 'text', text: 'hi' }] }],
    });
    expect(whole.result.choices?.[0]?.message?.content).toBe('Héllo wörld 🙂');
  });

  it('Ollama: the model list, a streamed chat and generation, a whole chat', async () => {
    const standIn = await started(
      startOllamaStandIn(script, { models: ['llama3.2:3b', 'mistral:7b'], chunkBytes: 11 }),
    );
    const client = new Ollama({ host: standIn.url });
    expect((await client.list()).models.map((model) => model.name)).toEqual([
      'llama3.2:3b',
      'mistral:7b',
    ]);
    let chatText = '';
    let ended = false;
    for await (const part of await client.chat({
      model: 'llama3.2:3b',
      messages: [{ role: 'user', content: 'hi' }],
      stream: true,
    })) {
      chatText += part.message.content;
      ended ||= part.done;
    }
    expect([chatText, ended]).toEqual(['Héllo wörld 🙂', true]);
    let generated = '';
    for await (const part of await client.generate({
      model: 'mistral:7b',
      prompt: 'hi',
      stream: true,
    }))
      generated += part.response;
    expect(generated).toBe('Héllo wörld 🙂');
    const whole = await client.chat({
      model: 'llama3.2:3b',
      messages: [{ role: 'user', content: 'hi' }],
    });
    expect(whole.message.content).toBe('Héllo wörld 🙂');
    await expect(
      client.chat({ model: 'missing', messages: [{ role: 'user', content: 'hi' }] }),
    ).rejects.toThrow(/not found/);
  });
});
