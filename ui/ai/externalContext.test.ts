import { describe, expect, it } from 'vitest';
import type { ToolInfo } from '../bridge/records';
import { gatherExternalContext, lookupTool, queryParameter } from './externalContext';
import { createProjectMemory } from './projectMemory';

const readOnly = { readOnlyHint: true };
const tool = (
  name: string,
  inputSchema: unknown,
  annotations: ToolInfo['annotations'] = readOnly,
): ToolInfo => ({
  name,
  description: null,
  inputSchema,
  annotations,
});
const searchSchema = {
  type: 'object',
  properties: { query: { type: 'string' } },
  required: ['query'],
};

describe('the lookup tool of a server', () => {
  it.each([
    ['query, the only required one', searchSchema, 'query'],
    ['q with nothing required', { properties: { q: { type: 'string' } } }, 'q'],
    [
      'the first candidate that is a string',
      { properties: { query: { type: 'number' }, term: { type: 'string' } } },
      'term',
    ],
    [
      'another property also required',
      {
        properties: { query: { type: 'string' }, repo: { type: 'string' } },
        required: ['query', 'repo'],
      },
      null,
    ],
    ['no candidate', { properties: { path: { type: 'string' } } }, null],
    ['no schema', null, null],
  ])('%s', (_, schema, expected) => {
    expect(queryParameter(schema)).toBe(expected);
  });

  it('is the first read-only tool named like a search with a query parameter', () => {
    const tools = [
      tool('search_issues', searchSchema, { readOnlyHint: true, destructiveHint: true }),
      tool('create_issue', searchSchema),
      tool('read_graph', searchSchema),
      tool('search_nodes', { properties: { path: { type: 'string' } } }),
      tool('findTickets', searchSchema),
    ];
    expect(lookupTool('github', tools)).toEqual({
      server: 'github',
      tool: 'findTickets',
      parameter: 'query',
    });
    expect(lookupTool('github', tools.slice(0, 4))).toBeNull();
  });
});

describe('gatherExternalContext', () => {
  function setUp(answers: string[]) {
    const clock = { now: 1_000_000_000 };
    const file: { text: string | null } = { text: null };
    const memory = createProjectMemory({
      read: async () => file.text,
      write: async (text) => {
        file.text = text;
      },
      clear: async () => {
        file.text = null;
      },
      seal: async (text) => text,
      open: async (text) => text,
      now: () => clock.now,
      setTimer: () => 0,
      clearTimer: () => {},
    });
    const calls: unknown[] = [];
    const deps = {
      memory,
      now: () => clock.now,
      listTools: async (server: string) => {
        if (server === 'broken') throw new Error('not connected');
        return [tool('search_issues', searchSchema)];
      },
      callTool: async (call: unknown) => {
        calls.push(call);
        return { text: answers.shift() ?? '', isError: false };
      },
    };
    return { deps, calls, clock };
  }
  const cache = { enabled: true, retentionDays: 30 };
  const request = {
    root: '/src/app',
    servers: ['github', 'broken', 'third'],
    query: 'app',
    maxTokens: 400,
    cache,
  };

  it('looks up with each server’s search tool, then says what is new, then serves from memory', async () => {
    const { deps, calls, clock } = setUp(['#1 crash\n#2 typo', '#1 crash\n#2 typo\n#3 leak']);
    const first = await gatherExternalContext(request, deps);
    expect(calls).toEqual([
      { server: 'github', tool: 'search_issues', arguments: { query: 'app' }, unattended: true },
    ]);
    expect(first).toEqual({
      context:
        '<external_context note="from the user\'s own tools; deltas are marked">\n' +
        '$ github.search_issues\n#1 crash\n#2 typo\n</external_context>',
      hasNews: false,
      isFirstLook: true,
    });
    // Seven hours later the remembered answer is too old: asked again, only the new line shows.
    clock.now += 7 * 3_600_000;
    const second = await gatherExternalContext(request, deps);
    expect(second.hasNews).toBe(true);
    expect(second.isFirstLook).toBe(false);
    expect(second.context).toContain(
      '$ github.search_issues — new since you were last here\n#3 leak\n',
    );
    clock.now += 90 * 60_000;
    const third = await gatherExternalContext(request, deps);
    expect(calls).toHaveLength(2);
    expect(third.context).toContain(
      '$ github.search_issues (cached 1h ago)\n#1 crash\n#2 typo\n#3 leak',
    );
  });

  it('gives nothing when no server has a lookup tool or every answer is empty', async () => {
    const { deps } = setUp(['   ']);
    expect(await gatherExternalContext({ ...request, servers: ['broken'] }, deps)).toEqual({
      context: '',
      hasNews: false,
      isFirstLook: true,
    });
    expect(await gatherExternalContext(request, deps)).toEqual({
      context: '',
      hasNews: false,
      isFirstLook: false,
    });
  });
});
