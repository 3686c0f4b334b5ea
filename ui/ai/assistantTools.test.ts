import { describe, expect, it } from 'vitest';
import type { ToolInfo } from '../bridge/records';
import {
  assistantToolFrom,
  createToolCatalogue,
  executeTool,
  queryKeywords,
  toolSummaryLine,
  trimSchema,
  type McpToolAccess,
  type ToolResult,
} from './assistantTools';

const info = (name: string, extra: Partial<ToolInfo> = {}): ToolInfo => ({
  name,
  description: null,
  inputSchema: null,
  annotations: null,
  ...extra,
});
const readOnly = { readOnlyHint: true, destructiveHint: false };

describe('catalogue entries', () => {
  it.each([
    ['my server.io', 'search', 'my_server_io__search'],
    ['github', 'create_issue', 'github__create_issue'],
    ['ümlaut', 'a.b/c', '_mlaut__a_b_c'],
    ['srv', 'dash-ok_ok9', 'srv__dash-ok_ok9'],
  ])('%s / %s → %s', (server, tool, name) => {
    const entry = assistantToolFrom(server, info(tool));
    expect([entry.name, entry.server, entry.tool]).toEqual([name, server, tool]);
  });

  it('cuts descriptions, names a tool without one and gives a schema to a tool without', () => {
    expect(assistantToolFrom('s', info('t', { description: 'd'.repeat(300) })).description).toBe(
      'd'.repeat(180),
    );
    const bare = assistantToolFrom('my server', info('look up', { description: '' }));
    expect(bare.description).toBe('The look up tool from the my server server.');
    expect(bare.inputSchema).toEqual({ type: 'object', properties: {} });
  });

  it.each([
    [null, false],
    [{}, false],
    [{ readOnlyHint: true }, true],
    [{ readOnlyHint: true, destructiveHint: true }, false],
    [{ readOnlyHint: false }, false],
    [{ destructiveHint: false }, false],
  ])('annotations %j: read-only %s', (annotations, expected) => {
    expect(assistantToolFrom('s', info('t', { annotations })).readOnly).toBe(expected);
  });

  it('trims a schema: keys dropped at every level, type and enum only below the third', () => {
    const schema = {
      $schema: 'http://json-schema.org/draft-07/schema#',
      title: 'Root',
      type: 'object',
      description: `  ${'x'.repeat(100)}`,
      properties: {
        title: {
          type: 'string',
          title: 'A property named title stays',
          default: 'a',
          description: ' ',
        },
        level1: {
          type: 'object',
          examples: [{}],
          properties: {
            level2: {
              type: 'array',
              items: {
                type: 'object',
                enum: [1, 2],
                description: 'kept only type and enum',
                properties: { level4: { type: 'string' } },
              },
            },
          },
        },
        either: {
          anyOf: [
            { type: 'string', default: '' },
            { type: 'number', readOnly: true },
          ],
        },
      },
      required: ['title'],
      additionalProperties: false,
    };
    const trimmed = trimSchema(schema) as Record<string, unknown>;
    expect(JSON.parse(JSON.stringify(trimmed))).toEqual({
      type: 'object',
      description: `  ${'x'.repeat(78)}`,
      properties: {
        title: { type: 'string' },
        level1: {
          type: 'object',
          properties: { level2: { type: 'array', items: { type: 'object', enum: [1, 2] } } },
        },
        either: { anyOf: [{ type: 'string' }, { type: 'number' }] },
      },
      required: ['title'],
      additionalProperties: false,
    });
    // A member named "__proto__" stays a member and never becomes the object's prototype.
    const hostile = trimSchema(
      JSON.parse('{"properties":{"__proto__":{"type":"string","title":"x"}}}'),
    ) as { properties: Record<string, unknown> };
    expect(Object.getPrototypeOf(hostile.properties)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(hostile.properties, '__proto__')?.value).toEqual({
      type: 'string',
    });
  });
});

function fakeAccess(tools: Record<string, ToolInfo[] | Error>) {
  const listed: string[] = [];
  const access: McpToolAccess = {
    listTools(server) {
      listed.push(server);
      const answer = tools[server];
      return answer instanceof Error || !answer
        ? Promise.reject(answer ?? new Error('no server'))
        : Promise.resolve(answer);
    },
    callTool: () => Promise.reject(new Error('not used')),
  };
  return { access, listed };
}

const settings = (servers: string[], query = 'balanced' as const) => ({
  aiContextServers: servers,
  aiContextBudget: query,
  aiProvider: 'anthropic' as const,
});

describe('toolsForMessage', () => {
  it('keeps lists for five minutes, a failing server too', async () => {
    let now = 1_000_000;
    const { access, listed } = fakeAccess({ a: [info('one')], broken: new Error('spawn failed') });
    const catalogue = createToolCatalogue(access, () => now);
    expect(
      (await catalogue.toolsForMessage(settings(['a', '', 'broken']))).map((t) => t.name),
    ).toEqual(['a__one']);
    now += 299_999;
    await catalogue.toolsForMessage(settings(['a', 'broken']));
    expect(listed).toEqual(['a', 'broken']);
    now += 1;
    await catalogue.toolsForMessage(settings(['a', 'broken']));
    expect(listed).toEqual(['a', 'broken', 'a', 'broken']);
    catalogue.clearToolCache();
    await catalogue.toolsForMessage(settings(['a']));
    expect(listed).toHaveLength(5);
    expect(await catalogue.toolsForMessage(settings([]))).toEqual([]);
    // A damaged setting offers no tools rather than failing the message.
    expect(await catalogue.toolsForMessage(settings('a' as unknown as string[]))).toEqual([]);
  });

  it('ranks by the message words, then read-only first, within maxTools', async () => {
    const many = (prefix: string, count: number, hints: ToolInfo['annotations']) =>
      Array.from({ length: count }, (_, i) =>
        info(`${prefix}${i}`, { annotations: hints, description: `does ${prefix} work` }),
      );
    const { access } = fakeAccess({
      notes: many('write', 10, null),
      tracker: [...many('change', 5, null), ...many('read', 5, readOnly)],
    });
    const catalogue = createToolCatalogue(access);
    const compact = { ...settings(['notes', 'tracker']), aiContextBudget: 'compact' as const };

    const plain = await catalogue.toolsForMessage(compact);
    expect(plain).toHaveLength(8);
    expect(plain.slice(0, 5).map((t) => t.name)).toEqual(
      [0, 1, 2, 3, 4].map((i) => `tracker__read${i}`),
    );
    expect(plain.slice(5).map((t) => t.name)).toEqual([
      'notes__write0',
      'notes__write1',
      'notes__write2',
    ]);

    const asked = await catalogue.toolsForMessage(compact, 'What is in the TRACKER for this?');
    expect(asked.every((t) => t.server === 'tracker')).toBe(true);
    expect(asked.slice(0, 5).every((t) => t.readOnly)).toBe(true);

    // A word found only in descriptions scores lower than one in a name.
    const described = await catalogue.toolsForMessage(compact, 'change work');
    expect(described.slice(0, 5).map((t) => t.tool)).toEqual([
      'change0',
      'change1',
      'change2',
      'change3',
      'change4',
    ]);

    // The local server always gets the compact budget; generous allows 24.
    expect(
      await catalogue.toolsForMessage({ ...settings(['notes', 'tracker']), aiProvider: 'ollama' }),
    ).toHaveLength(8);
    expect(
      await catalogue.toolsForMessage({
        ...settings(['notes', 'tracker']),
        aiContextBudget: 'generous',
      }),
    ).toHaveLength(20);
  });

  it('takes at most twelve words longer than three letters, once each', () => {
    expect(queryKeywords('The git LOG of logs, logs and the-cache; cache 2024!')).toEqual([
      'logs',
      'cache',
      '2024',
    ]);
    expect(queryKeywords(Array.from({ length: 20 }, (_, i) => `word${i}`).join(' '))).toHaveLength(
      12,
    );
  });
});

describe('executeTool', () => {
  const reader = assistantToolFrom('docs', info('read', { annotations: readOnly }));
  const writer = assistantToolFrom('docs', info('write'));
  const answering = (result: ToolResult | Error) => {
    const calls: unknown[] = [];
    const access: McpToolAccess = {
      listTools: () => Promise.resolve([]),
      callTool: (call) => {
        calls.push(call);
        return result instanceof Error ? Promise.reject(result) : Promise.resolve(result);
      },
    };
    return { access, calls };
  };

  it('answers an unknown name with an error result', async () => {
    expect(await executeTool([reader], 'docs__nope', {})).toEqual({
      text: 'No tool named docs__nope is available.',
      isError: true,
    });
  });

  it('cuts a long result around its middle and passes the error flag', async () => {
    const text = 'B' + 'x'.repeat(19_998) + 'E';
    const { access, calls } = answering({ text, isError: true });
    const result = await executeTool([reader], 'docs__read', undefined, 1500, {
      access,
      locale: 'en-US',
    });
    expect(calls).toEqual([{ server: 'docs', tool: 'read', arguments: {}, unattended: false }]);
    expect(result.isError).toBe(true);
    expect(result.text.length).toBeGreaterThan(5900);
    expect(result.text.length).toBeLessThanOrEqual(6000);
    expect(result.text.startsWith('B')).toBe(true);
    expect(result.text.endsWith('E')).toBe(true);
    expect(result.text).toMatch(/\n… 14,0\d\d characters omitted …\n/);
  });

  it.each([
    [
      { text: '', isError: false },
      { text: '(the tool returned nothing)', isError: false },
    ],
    [new Error('The MCP server exited.'), { text: 'The MCP server exited.', isError: true }],
    ['refused by the server', { text: 'refused by the server', isError: true }],
  ])('%j', async (answer, expected) => {
    const access: McpToolAccess = {
      listTools: () => Promise.resolve([]),
      callTool: () =>
        typeof answer === 'string' || answer instanceof Error
          ? Promise.reject(answer)
          : Promise.resolve(answer),
    };
    expect(await executeTool([reader], 'docs__read', {}, 1500, { access })).toEqual(expected);
  });

  it('runs a tool that is not read-only only when the user allows it', async () => {
    const { access, calls } = answering({ text: 'written', isError: false });
    const denied = await executeTool([writer], 'docs__write', { a: 1 }, 1500, { access });
    expect(denied.isError).toBe(true);
    expect(denied.text).toContain('did not allow write from docs');
    const asked: unknown[] = [];
    const allowed = await executeTool([writer], 'docs__write', { a: 1 }, 1500, {
      access,
      confirm: (request) => {
        asked.push(request);
        return Promise.resolve(true);
      },
    });
    expect(allowed).toEqual({ text: 'written', isError: false });
    expect(asked).toEqual([{ server: 'docs', tool: 'write', arguments: { a: 1 } }]);
    expect(calls).toHaveLength(1);
  });
});

it.each([
  ['', 'no result'],
  ['  \n first line\nsecond', 'first line'],
  ['y'.repeat(81), `${'y'.repeat(80)}…`],
  ['y'.repeat(80), 'y'.repeat(80)],
])('toolSummaryLine(%j)', (text, line) => expect(toolSummaryLine(text)).toBe(line));
