import { afterEach, describe, expect, it } from 'vitest';
import { getDefaultSettings } from '../settings/defaults';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { handoffArguments, handoffName, sendToolOf, writeHandoff } from './handoff';
import { configureProviderTransport } from './providerTransport';
import { factSheet, gatherSessionFacts, isWorthHandoff, type SessionFacts } from './sessionFacts';
import { CLOUD_CONTEXT_OFF_TEXT } from './terminalTextPolicy';
import { startAnthropicStandIn, type StandIn } from './testSupport/providerStandIns';

const MINUTE = 60_000;
let at = 0;
function ran(
  command: string,
  exitCode: number | undefined,
  cwd = '/work/app',
  excerpt = '',
): CommandRun {
  at += MINUTE;
  return {
    id: `r${at}`,
    paneId: 'p',
    command,
    promptLine: '$ ',
    cwd,
    startedAt: at,
    finishedAt: at + 1000,
    ...(exitCode === undefined ? {} : { exitCode }),
    outputExcerpt: excerpt,
    title: 'zsh',
  };
}

describe('gatherSessionFacts', () => {
  it('reads folders, milestones, branches and what was left failing', () => {
    at = 0;
    const runs = [
      ran('git checkout -b feature/x', 0),
      ran('npm test', 1, '/work/app', 'FAIL a.test.ts'),
      ran('ls', 0, '/tmp'),
      ran('cd api', 0, '/work/app/api'),
      ran('make build', 2, '/work/app/api', `${'x'.repeat(600)}\nundefined reference to main`),
      ran('  npm test ', 0),
      ran('git switch main', 0),
      ran('git commit -m wip', 0),
      ran('git push', 128, '/work/app', 'fatal: no upstream'),
      ran('git commit -m wip', 0, '/work/app/api'),
    ];
    // Out of order on purpose: the facts follow the start times.
    const facts = gatherSessionFacts([...runs].reverse(), 'app');
    expect(facts).toMatchObject({
      title: 'app',
      directories: ['/work/app', '/work/app/api', '/tmp'],
      startedAt: MINUTE,
      endedAt: 10 * MINUTE + 1000,
      commandCount: 10,
      milestones: ['git checkout -b feature/x', 'npm test', 'git commit -m wip'],
      branches: ['feature/x', 'main'],
    });
    // The test that later passed is not listed; the build's output keeps its tail, within 80 tokens.
    expect(facts.unresolved.map((u) => u.command)).toEqual(['make build', 'git push']);
    expect(facts.unresolved[0]?.excerpt.length).toBeLessThanOrEqual(340);
    expect(facts.unresolved[0]?.excerpt.endsWith('undefined reference to main')).toBe(true);
  });

  it.each([
    ['ls and cd only', ['ls', 'cd src', 'ls'], false],
    ['five plain commands', ['ls', 'cd src', 'ls', 'cat a', 'pwd'], true],
    ['one milestone', ['docker compose up'], true],
    ['no commands', [], false],
  ])('worth a hand-off: %s', (_name, commands, worth) => {
    expect(
      isWorthHandoff(
        gatherSessionFacts(
          commands.map((c) => ran(c, 0)),
          't',
        ),
      ),
    ).toBe(worth);
  });
});

const facts = (patch: Partial<SessionFacts>): SessionFacts => ({
  title: 'app',
  directories: [],
  startedAt: 0,
  endedAt: 0,
  commandCount: 0,
  milestones: [],
  unresolved: [],
  branches: [],
  ...patch,
});

describe('factSheet', () => {
  it.each([
    [
      '20 seconds',
      facts({ endedAt: 20_000, commandCount: 1 }),
      'Session: app\nDuration: 1 minutes across 1 commands\nNothing was left failing at the end of the session.',
    ],
    [
      'a full session of 90 minutes',
      facts({
        endedAt: 90 * MINUTE,
        commandCount: 7,
        directories: ['/work/app', '/tmp'],
        branches: ['feature/x'],
        milestones: ['git commit -m a', 'make'],
        unresolved: [
          { command: 'npm test', excerpt: 'FAIL a\n  expected 1' },
          { command: 'false', excerpt: '' },
        ],
      }),
      [
        'Session: app',
        'Duration: 1.5 hours across 7 commands',
        'Directories: /work/app, /tmp',
        'Branches touched: feature/x',
        'Commands that changed something (in order):',
        '- git commit -m a',
        '- make',
        'Still failing at the end:',
        '- npm test',
        '  FAIL a',
        '    expected 1',
        '- false',
      ].join('\n'),
    ],
  ])('%s', (_name, given, sheet) => {
    expect(factSheet(given)).toBe(sheet);
  });
});

describe('the note and where it goes', () => {
  it('is named after the local day and the main folder', () => {
    const march5 = new Date(2026, 2, 5, 23, 30).getTime();
    expect(handoffName(facts({ endedAt: march5, directories: ['/work/app/'] }))).toBe(
      '2026-03-05-app',
    );
    expect(handoffName(facts({ endedAt: march5 }))).toBe('2026-03-05-session');
  });

  const tool = (name: string, inputSchema: unknown = {}) => ({
    name,
    description: null,
    inputSchema,
    annotations: null,
  });
  it.each([
    ['a send_message tool', [tool('search'), tool('send_message')], 'send_message'],
    ['only read tools', [tool('search'), tool('read_graph'), tool('list_issues')], undefined],
    [
      'create before add',
      [tool('read_graph'), tool('create_entities'), tool('add_observations')],
      'create_entities',
    ],
  ])('offers %s', (_name, tools, chosen) => {
    expect(sendToolOf(tools)?.name).toBe(chosen);
  });

  const str = { type: 'string' };
  it.each([
    [
      'a declared text field',
      { properties: { channel: str, text: str, content: { type: 'array' } } },
      { text: 'NOTE' },
    ],
    ['nothing declared', {}, { content: 'NOTE' }],
    [
      'a knowledge graph entity',
      {
        type: 'object',
        properties: {
          entities: {
            type: 'array',
            items: {
              type: 'object',
              properties: {
                name: str,
                entityType: str,
                observations: { type: 'array', items: str },
              },
              required: ['name', 'entityType', 'observations'],
            },
          },
        },
        required: ['entities'],
      },
      {
        entities: [
          { name: 'Session handoff 2026-03-05-app', entityType: 'handoff', observations: ['NOTE'] },
        ],
      },
    ],
    [
      'a required field it cannot fill',
      { properties: { n: { type: 'number' } }, required: ['n'] },
      { content: 'NOTE' },
    ],
  ])('sends the note in %s', (_name, schema, args) => {
    expect(handoffArguments(schema, 'NOTE', 'Session handoff 2026-03-05-app')).toEqual(args);
  });
});

// The fact sheet quotes commands and output: with cloud context not allowed nothing is sent.
describe('writeHandoff and a cloud provider', () => {
  let standIn: StandIn | undefined;
  let restore = () => {};
  afterEach(async () => {
    restore();
    await standIn?.close();
  });

  it('writes the note only while cloud context is allowed', async () => {
    const KEY = 'key-0123456789abcdef';
    standIn = await startAnthropicStandIn(
      () => ({ text: ['  ## What this was\nWork on app.\n'] }),
      { key: KEY },
    );
    restore = configureProviderTransport({
      webFetch: fetch,
      endpoints: { anthropic: standIn.url },
    });
    const settings = {
      ...getDefaultSettings(),
      aiProvider: 'anthropic' as const,
      aiApiKey: KEY,
      apiKeyInKeychain: false,
    };
    const session = facts({ commandCount: 1, milestones: ['git push'] });
    const signal = new AbortController().signal;
    await expect(
      writeHandoff({ ...settings, allowCloudAiContext: false }, session, signal),
    ).rejects.toThrow(CLOUD_CONTEXT_OFF_TEXT);
    expect(standIn.requests).toHaveLength(0);
    const written = await writeHandoff(settings, session, signal);
    expect(written.markdown).toBe('## What this was\nWork on app.');
    expect(standIn.requests).toHaveLength(1);
    expect(JSON.stringify(standIn.requests[0]?.body)).toContain('- git push');
  });
});
