import { afterEach, describe, expect, it } from 'vitest';
import { completeOnce, summarizeCommandHelp } from './completeOnce';
import { getApiKey } from './credentials';
import { parseModelJson } from './modelJson';
import { configureProviderTransport, type ProviderEndpoints } from './providerTransport';
import { assistantSystemPrompt, hostOsLabel } from './systemPrompt';
import {
  startAnthropicStandIn,
  startOllamaStandIn,
  startOpenAiStandIn,
  startWatsonxStandIn,
  type StandIn,
} from './testSupport/providerStandIns';

const KEY = 'plainkey-0123456789-abcdef';
const running: StandIn[] = [];
const restores: (() => void)[] = [];
afterEach(async () => {
  restores
    .splice(0)
    .reverse()
    .forEach((restore) => restore());
  await Promise.all(running.splice(0).map((standIn) => standIn.close()));
});

const cases = [
  ['anthropic', 'anthropic', startAnthropicStandIn, '/v1/messages'],
  ['openai', 'openai', startOpenAiStandIn, '/v1/chat/completions'],
  ['granite', 'watsonx', startWatsonxStandIn, '/ml/v1/text/chat'],
  ['ollama', 'ollama', startOllamaStandIn, '/api/chat'],
] as const;

describe.each(cases)('completeOnce with %s', (provider, endpoint, start, path) => {
  it('answers the whole text of one request', async () => {
    const standIn = await start(() => ({ text: ['one ', 'answer'] }), {
      key: KEY,
      models: ['phi3:mini'],
    });
    running.push(standIn);
    restores.push(
      configureProviderTransport({
        webFetch: fetch,
        // The model list comes through the shell's facility, the one-shot chat through the page.
        shellFetch: (url, init) =>
          url.endsWith('/api/tags')
            ? fetch(url, init)
            : Promise.reject(new Error('the one-shot chat uses the page fetch')),
        endpoints: { [endpoint]: standIn.url } as Partial<ProviderEndpoints>,
      }),
    );
    const answer = await completeOnce({
      provider,
      model: '',
      apiKey: KEY,
      projectId: 'project-1',
      system: 'Be brief.',
      messages: [{ role: 'user', content: 'hi' }],
      signal: new AbortController().signal,
    });
    expect(answer).toBe('one answer');
    const sent = standIn.requests.find((r) => r.path === path)?.body ?? {};
    if (provider === 'anthropic')
      expect(sent).toMatchObject({ max_tokens: 600, system: 'Be brief.', stream: false });
    if (provider === 'openai')
      expect(sent).toMatchObject({
        max_tokens: 600,
        messages: [{ role: 'system', content: 'Be brief.' }, { role: 'user' }],
      });
    if (provider === 'granite')
      expect(sent).toMatchObject({ stream: false, parameters: { max_new_tokens: 600 } });
    if (provider === 'ollama')
      expect(sent).toMatchObject({
        model: 'phi3:mini',
        stream: false,
        keep_alive: '1m',
        options: { temperature: 0.2, num_ctx: 2048, num_predict: 512, num_batch: 128 },
      });

    if (provider !== 'ollama')
      await expect(
        completeOnce({
          provider,
          model: 'm',
          apiKey: 'wrongkey-9876543210-zyxwvu',
          projectId: 'p',
          system: '',
          messages: [],
          signal: new AbortController().signal,
        }),
      ).rejects.toThrow(/API error 401: /);
  });
});

it('summarizeCommandHelp checks credentials and sends the command with the head of its help', async () => {
  const standIn = await startOpenAiStandIn(() => ({ text: ['**Description:** lists'] }), {
    key: KEY,
  });
  running.push(standIn);
  restores.push(
    configureProviderTransport({ webFetch: fetch, endpoints: { openai: standIn.url } }),
  );
  const base = {
    provider: 'openai',
    model: '',
    projectId: '',
    command: 'ls',
    signal: new AbortController().signal,
  };
  await expect(summarizeCommandHelp({ ...base, apiKey: '', helpText: '' })).rejects.toThrow(
    'No API key configured. Add one in Settings → AI Tools.',
  );
  expect(standIn.requests).toHaveLength(0);
  const summary = await summarizeCommandHelp({ ...base, apiKey: KEY, helpText: 'x'.repeat(3000) });
  expect(summary).toBe('**Description:** lists');
  const messages = standIn.requests[0]?.body.messages as { role: string; content: string }[];
  expect(messages[0]?.content).toContain('Do NOT invent information. Do NOT use markdown tables.');
  expect(messages[1]?.content).toBe(`Command: ls\n\nHelp text:\n${'x'.repeat(2000)}`);
});

it.each([
  ['', null],
  ['   ', null],
  ['{"a":1}', { a: 1 }],
  ['[1,2]', [1, 2]],
  [
    'Sure! Here it is: {"summary": "x", "n": {"deep": true}} Hope it helps.',
    { summary: 'x', n: { deep: true } },
  ],
  ['} backwards {', null],
  ['no json here', null],
  ['{"broken": }', null],
])('parseModelJson(%j)', (text, expected) => expect(parseModelJson(text)).toEqual(expected));

it.each([
  ['MacIntel', 'macOS (Darwin)'],
  ['Win32', 'Windows'],
  ['Linux x86_64', 'Linux'],
  ['FreeBSD amd64', 'FreeBSD amd64'],
  ['', 'unknown'],
])('hostOsLabel(%j) = %s', (platform, label) => expect(hostOsLabel(platform)).toBe(label));

it('the base system prompt names the host and has five paragraphs', () => {
  const prompt = assistantSystemPrompt('Linux');
  const paragraphs = prompt.split('\n\n');
  expect(paragraphs).toHaveLength(5);
  expect(paragraphs[0]).toBe(
    'You are an AI collaborator embedded in Pendra, a terminal emulator running on Linux.',
  );
  expect(paragraphs[1]?.startsWith('Pendra is a place where people make things with AI.')).toBe(
    true,
  );
  expect(paragraphs[3]?.startsWith('The Pendra host OS is Linux.')).toBe(true);
  expect(paragraphs[4]).toBe(
    'When commands are useful, make them optional and reviewable, explain why they fit, and mention meaningful risk. Use code blocks for commands. Keep answers concise and practical.',
  );
});

it('getApiKey prefers the sealed key and falls back to the setting', async () => {
  const settings = { apiKeyInKeychain: true, aiApiKey: 'from-settings' };
  expect(await getApiKey(settings, () => Promise.resolve('sealed'))).toBe('sealed');
  expect(await getApiKey(settings, () => Promise.resolve(''))).toBe('from-settings');
  expect(await getApiKey(settings, () => Promise.reject(new Error('no key file')))).toBe(
    'from-settings',
  );
  expect(
    await getApiKey({ apiKeyInKeychain: false, aiApiKey: 'plain' }, () =>
      Promise.resolve('sealed'),
    ),
  ).toBe('plain');
});
