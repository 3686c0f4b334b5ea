import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  chooseLocalModel,
  headAndTailCut,
  LOCAL_TRIM_NOTE,
  listLocalModels,
  pickLocalModel,
  streamLocalGenerate,
  tailCut,
} from './localModels';
import { configureProviderTransport } from './providerTransport';
import { startOllamaStandIn, type StandIn } from './testSupport/providerStandIns';

describe('chooseLocalModel', () => {
  it.each([
    [[], null],
    [['llama3.1:70b', 'mistral:7b'], 'mistral:7b'],
    [['llama3.1:70b'], 'llama3.1:70b'],
    [['qwen2.5:72b-instruct', 'phi3:mini', 'llama3:8b'], 'llama3:8b'],
    [['mistral:7b', 'llama3.2:3b', 'llama3.1:8b'], 'llama3.2:3b'],
    [['70B-custom', 'codellama_34b', 'tinyllama'], 'tinyllama'], // any case, any separator
    [['deepseek-r1:32b', 'gemma2:9b'], 'gemma2:9b'],
    [['llama3.70b', 'foo'], 'llama3.70b'], // a dot is no separator: no size tag
    [['model-7b', 'other'], 'model-7b'],
  ])('%j → %s', (names, expected) => {
    expect(chooseLocalModel(names.map((name) => ({ name })))).toBe(expected);
  });
});

it('cuts a 12,000-character system prompt to its first 4,000 and last 6,000 characters', () => {
  const text = 'h'.repeat(4000) + 'm'.repeat(2000) + 't'.repeat(6000);
  expect(headAndTailCut(text, 10_000)).toBe(
    `${'h'.repeat(4000)}\n${LOCAL_TRIM_NOTE}\n${'t'.repeat(6000)}`,
  );
  expect(headAndTailCut('short', 10_000)).toBe('short');
  expect(tailCut('abcdef', 4)).toBe(`${LOCAL_TRIM_NOTE}\ncdef`);
  expect(tailCut('abcd', 4)).toBe('abcd');
});

describe('against the local server stand-in', () => {
  let standIn: StandIn | undefined;
  let restore: () => void = () => undefined;
  beforeEach(() => {
    restore = configureProviderTransport({ webFetch: fetch, shellFetch: fetch });
  });
  afterEach(async () => {
    restore();
    await standIn?.close();
    standIn = undefined;
  });
  async function serve(models: string[], text: string[] = []) {
    standIn = await startOllamaStandIn(() => ({ text }), { models });
    const previous = restore;
    const back = configureProviderTransport({ endpoints: { ollama: standIn.url } });
    restore = () => {
      back();
      previous();
    };
    return standIn;
  }

  it('lists and picks models, and gives none when the server is gone', async () => {
    const server = await serve(['llama3.1:70b', 'mistral:7b']);
    expect((await listLocalModels()).map((m) => m.name)).toEqual(['llama3.1:70b', 'mistral:7b']);
    expect(await pickLocalModel()).toBe('mistral:7b');
    await server.close();
    expect(await listLocalModels()).toEqual([]);
    expect(await pickLocalModel()).toBeNull();
  });

  it('streams a generation with its prompt cut to the last 10,000 characters', async () => {
    const server = await serve(['gemma2:2b'], ['sum', 'mary']);
    const tokens: string[] = [];
    let done = 0;
    const errors: string[] = [];
    await streamLocalGenerate('', 'p'.repeat(12_000), new AbortController().signal, {
      onToken: (t) => tokens.push(t),
      onDone: () => done++,
      onError: (e) => errors.push(e),
    });
    expect([tokens.join(''), done, errors]).toEqual(['summary', 1, []]);
    const sent = server.requests.find((r) => r.path === '/api/generate')?.body;
    expect(sent).toMatchObject({
      model: 'gemma2:2b',
      stream: true,
      keep_alive: '1m',
      options: { temperature: 0.3, num_ctx: 2048, num_predict: 256, num_batch: 128 },
    });
    expect(sent?.prompt).toBe(`${LOCAL_TRIM_NOTE}\n${'p'.repeat(10_000)}`);

    await streamLocalGenerate('missing', 'x', new AbortController().signal, {
      onToken: () => {},
      onDone: () => done++,
      onError: (e) => errors.push(e),
    });
    expect(errors).toEqual([
      'Ollama error 404: {"error":"model \\"missing\\" not found, try pulling it first"}',
    ]);
  });
});
