import { describe, expect, it } from 'vitest';
import type { CommandRun } from '../terminal/runs/CommandRun';
import {
  assembleContext,
  chooseRecentRuns,
  compactConversation,
  formatAge,
  formatDuration,
  isContextAllowed,
  type ContextInput,
  type ContextSettings,
  type ScreenSource,
} from './contextAssembly';
import { estimateTokens } from './contextBudget';
import type { ChatMessage } from './providerRequest';
import type { SavedChat } from './savedChats';

const NOW = Date.UTC(2026, 11, 14, 12, 0, 0);
const MIN = 60_000;

const cloud: ContextSettings = {
  aiProvider: 'anthropic',
  allowCloudAiContext: true,
  aiContextBudget: 'balanced',
  storeCommandHistory: true,
};

let serial = 0;
function run(more: Partial<CommandRun>): CommandRun {
  serial += 1;
  const finishedAt = more.finishedAt ?? NOW - serial * MIN;
  return {
    id: `run-${serial}`,
    paneId: 'p1',
    command: 'ls -la',
    promptLine: '$ ls -la',
    cwd: '/home/ada/repo',
    startedAt: finishedAt - 1500,
    finishedAt,
    exitCode: 0,
    outputExcerpt: '',
    title: 'bash',
    ...more,
  };
}

function screen(lines: string[], more: Partial<ScreenSource> = {}): ScreenSource {
  return {
    cwd: '/home/ada/repo',
    title: 'bash — repo',
    isAltScreen: false,
    bufferLength: lines.length,
    getBufferRowText: (row) => lines[row] ?? '',
    ...more,
  };
}

const input = (more: Partial<ContextInput>): ContextInput => ({
  settings: cloud,
  commandHistory: [],
  paneId: 'p1',
  now: NOW,
  ...more,
});

const sectionOf = (text: string, tag: string) => {
  const match = new RegExp(`<${tag}[^>]*>\\n([\\s\\S]*?)\\n</${tag}>`).exec(text);
  return match?.[1];
};

describe('isContextAllowed and the safe form', () => {
  const failing = run({
    command: 'make test',
    exitCode: 2,
    outputExcerpt: 'secret-token-xyz failed',
  });
  const full = input({
    commandHistory: [failing],
    terminalState: screen(['$ make test', 'secret-token-xyz failed at line 3 of the suite']),
    lastReplyAt: NOW - 60 * MIN,
    focusRun: failing,
  });
  it.each([
    ['cloud with context on', { ...cloud }, true],
    ['cloud with context off', { ...cloud, allowCloudAiContext: false }, false],
    [
      'openai with context off',
      { ...cloud, aiProvider: 'openai' as const, allowCloudAiContext: false },
      false,
    ],
    [
      'local with context off',
      { ...cloud, aiProvider: 'ollama' as const, allowCloudAiContext: false },
      true,
    ],
  ])('%s', (_, settings, allowed) => {
    expect(isContextAllowed(settings)).toBe(allowed);
    const text = assembleContext({ ...full, settings });
    if (allowed) expect(text).toContain('secret-token-xyz');
    else expect(text).toBe('');
  });

  it('the local server gets the compact form', () => {
    const many = Array.from({ length: 30 }, (_, i) =>
      run({ command: `step ${i}`, exitCode: 1, outputExcerpt: 'x'.repeat(4000) }),
    );
    const local = { ...cloud, aiProvider: 'ollama' as const, aiContextBudget: 'generous' as const };
    const text = assembleContext(input({ settings: local, commandHistory: many }));
    const generous = assembleContext(
      input({ settings: { ...local, aiProvider: 'anthropic' }, commandHistory: many }),
    );
    // compact: 350 history tokens; generous: 1600.
    expect(estimateTokens(text)).toBeLessThan(500);
    expect(estimateTokens(generous)).toBeGreaterThan(1200);
  });
});

describe('assembleContext', () => {
  it('lists what ran since the last reply, oldest first, the last five, failures with their tail', () => {
    const runs = [
      run({
        command: 'npm test',
        exitCode: 1,
        outputExcerpt: 'a\nb\nFAIL one\n\nFAIL two\nDone',
        finishedAt: NOW - 1 * MIN,
      }),
      run({ command: 'cmd-a', finishedAt: NOW - 2 * MIN }),
      run({ command: 'cmd-b', exitCode: undefined, finishedAt: NOW - 3 * MIN }),
      run({ command: 'cmd-c', finishedAt: NOW - 4 * MIN }),
      run({ command: 'cmd-d', finishedAt: NOW - 5 * MIN }),
      run({ command: 'cmd-e', finishedAt: NOW - 6 * MIN }),
      run({ command: 'before', finishedAt: NOW - 20 * MIN }),
    ];
    const text = assembleContext(input({ commandHistory: runs, lastReplyAt: NOW - 10 * MIN }));
    expect(sectionOf(text, 'since_your_last_reply')).toBe(
      [
        '$ cmd-d (ok)',
        '$ cmd-c (ok)',
        '$ cmd-b',
        '$ cmd-a (ok)',
        '$ npm test (exit 1)',
        'FAIL one',
        'FAIL two',
        'Done',
      ].join('\n'),
    );
    expect(assembleContext(input({ commandHistory: runs, lastReplyAt: 0 }))).not.toContain(
      'since_your_last_reply',
    );
  });

  it('writes the environment from the project line and the screen', () => {
    const text = assembleContext(
      input({ projectLine: 'repo (TypeScript)', terminalState: screen([], { isAltScreen: true }) }),
    );
    expect(sectionOf(text, 'environment')).toBe(
      [
        'project: repo (TypeScript)',
        'cwd: /home/ada/repo',
        'window title: bash — repo',
        'a full-screen TUI is running, so the screen below is its UI',
      ].join('\n'),
    );
    expect(assembleContext(input({}))).toBe('');
  });

  it('formats each recent run with status, duration, age, folder and the focus mark', () => {
    const focus = run({
      id: 'f',
      command: 'cargo build',
      exitCode: 101,
      startedAt: NOW - 3 * MIN - 90_000,
      finishedAt: NOW - 3 * MIN,
      outputExcerpt: 'error[E0308]: mismatched types',
    });
    const runs = [
      run({
        id: 'a',
        command: 'git status',
        exitCode: 0,
        startedAt: NOW - 2 * 3600_000 - 250,
        finishedAt: NOW - 2 * 3600_000,
        cwd: '',
      }),
      run({
        id: 'b',
        command: '',
        promptLine: 'ada@box:~$ ',
        exitCode: undefined,
        startedAt: NOW - 3 * 86_400_000 - 12_340,
        finishedAt: NOW - 3 * 86_400_000,
      }),
      focus,
    ];
    const text = sectionOf(
      assembleContext(input({ commandHistory: runs, focusRun: focus })),
      'recent_commands',
    );
    expect(text).toBe(
      [
        '$ ada@box:~$  (exit unknown, 12.3s, 3d ago, in /home/ada/repo)',
        '',
        '$ git status (ok, 250ms, 2h ago)',
        '',
        '$ cargo build (exit 101, 2m, 3m ago, in /home/ada/repo) [the run in question]',
        'error[E0308]: mismatched types',
      ].join('\n'),
    );
  });

  it.each([
    ['compact', 10],
    ['balanced', 10],
    ['generous', 10],
  ] as const)('lists at most ten recent commands on the %s budget', (budget, count) => {
    const runs = Array.from({ length: 40 }, (_, i) => run({ command: `echo ${i}` }));
    const text = assembleContext(
      input({ settings: { ...cloud, aiContextBudget: budget }, commandHistory: runs }),
    );
    expect(sectionOf(text, 'recent_commands')?.split('\n\n')).toHaveLength(count);
  });

  it('chooses the focus run, then interesting runs of this pane, then of any pane, then any', () => {
    const runs = [
      run({ id: 'plain', command: 'ls' }),
      run({ id: 'other', paneId: 'p2', command: 'make all' }),
      run({ id: 'mine', command: 'make all' }),
      run({ id: 'plain2', command: 'pwd' }),
      run({ id: 'focus', command: 'pwd' }),
    ];
    const chosen = chooseRecentRuns(input({ commandHistory: runs, focusRun: runs[4] }), 3);
    expect(new Set(chosen.map((r) => r.id))).toEqual(new Set(['focus', 'mine', 'other']));
    expect(chosen.map((r) => r.finishedAt)).toEqual(
      [...chosen.map((r) => r.finishedAt)].sort((a, b) => a - b),
    );
    expect(chooseRecentRuns(input({ commandHistory: runs }), 3).map((r) => r.id)).toEqual([
      'mine',
      'other',
      'plain',
    ]);
    expect(chooseRecentRuns(input({ commandHistory: [], settings: cloud }), 3)).toEqual([]);
  });

  it('gives a 500-line failure only its collapsed tail within the share', () => {
    const out = Array.from({ length: 500 }, (_, i) => `line ${i} of the build output`).join('\n');
    const text = assembleContext(
      input({ commandHistory: [run({ command: 'make', exitCode: 1, outputExcerpt: out })] }),
    );
    const section = sectionOf(text, 'recent_commands') ?? '';
    expect(section).toContain('line 499 of the build output');
    expect(section).not.toContain('line 0 of');
    expect(estimateTokens(section)).toBeLessThanOrEqual(700 + 10);
  });

  it('leaves out recent commands while the history is not stored', () => {
    const text = assembleContext(
      input({
        settings: { ...cloud, storeCommandHistory: false },
        commandHistory: [run({ command: 'make all' })],
      }),
    );
    expect(text).toBe('');
  });

  it('finds related chats by keywords, leaving out the active one and weak matches', () => {
    const chat = (id: string, days: number, text: string): SavedChat => ({
      id,
      title: `chat ${id}`,
      createdAt: NOW - days * 86_400_000,
      updatedAt: NOW - days * 86_400_000,
      messages: [
        { role: 'user', content: 'first question' },
        { role: 'user', content: text },
        { role: 'assistant', content: 'the   answer\n about it' },
      ],
    });
    const threads = [
      chat('active', 0, 'docker compose network'),
      chat('old', 40, 'docker compose network'), // 3 found − 2
      chat('fresh', 3, 'docker network'), // 2 found − 0.2
      chat('best', 0, 'docker compose network'), // 3 found
      chat('none', 0, 'nothing here'),
    ];
    const text = assembleContext(
      input({
        query: 'Why does the docker compose network fail?',
        savedThreads: threads,
        activeThreadId: 'active',
      }),
    );
    expect(sectionOf(text, 'earlier_conversations')).toBe(
      [
        '[today] chat best',
        'user: docker compose network',
        'assistant: the answer about it',
        '',
        '[3d ago] chat fresh',
        'user: docker network',
        'assistant: the answer about it',
      ].join('\n'),
    );
    expect(assembleContext(input({ query: 'why it', savedThreads: threads }))).toBe('');
  });

  it('fills the screen with what is left, without repeating lines of the head', () => {
    const excerpt = 'Error: cannot find module "left-pad"';
    const runs = [run({ command: 'node app.js', exitCode: 1, outputExcerpt: excerpt })];
    const lines = ['', '$ node app.js', excerpt, '', '$ '];
    const shown = assembleContext(
      input({ commandHistory: runs, terminalState: screen(lines, { cwd: '', title: '' }) }),
    );
    // Only "$ node app.js" and "$ " are left: nothing of substance, so no screen section.
    expect(shown).not.toContain('<screen>');
    const busy = [...lines, 'warning: deprecated dependency found in package.json'];
    const withScreen = assembleContext(
      input({ commandHistory: runs, terminalState: screen(busy, { cwd: '', title: '' }) }),
    );
    expect(sectionOf(withScreen, 'screen')).toBe(
      ['$ node app.js', '$', 'warning: deprecated dependency found in package.json'].join('\n'),
    );
  });

  it('keeps the screen to its line count and the tail', () => {
    const lines = Array.from({ length: 300 }, (_, i) => `row number ${i} with some text`);
    const text = assembleContext(input({ terminalState: screen(lines), screenLines: 20 }));
    const rows = sectionOf(text, 'screen')?.split('\n') ?? [];
    expect(rows).toHaveLength(20);
    expect(rows.at(-1)).toBe('row number 299 with some text');
  });
});

describe('formatDuration and formatAge', () => {
  it.each([
    [999, '999ms'],
    [1000, '1.0s'],
    [59_940, '59.9s'],
    [60_000, '1m'],
    [150_000, '3m'],
  ])('duration %i', (ms, text) => expect(formatDuration(ms)).toBe(text));
  it.each([
    [59_000, '59s ago'],
    [60_000, '1m ago'],
    [3_599_000, '60m ago'],
    [3_600_000, '1h ago'],
    [86_400_000 * 2.4, '2d ago'],
  ])('age %i', (ms, text) => expect(formatAge(ms)).toBe(text));
});

describe('compactConversation', () => {
  const msg = (i: number, length = 20): ChatMessage => ({
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: `m${i} ` + 'x'.repeat(length),
  });

  it('sends a short chat whole', () => {
    const chat = Array.from({ length: 30 }, (_, i) => msg(i));
    expect(compactConversation(chat, 12_000)).toEqual(chat);
  });

  it('keeps the newest four and summarises the rest when they alone exceed the limit', () => {
    const chat = Array.from({ length: 10 }, (_, i) => msg(i, i >= 6 ? 4000 : 200));
    const sent = compactConversation(chat, 2400);
    expect(sent).toHaveLength(5);
    expect(sent.slice(1)).toEqual(chat.slice(6));
    const lines = (sent[0]?.content ?? '').split('\n');
    expect(sent[0]?.role).toBe('user');
    expect(lines[0]).toBe('<earlier_in_this_conversation count="6">');
    expect(lines[1]).toBe(`- user: m0 ${'x'.repeat(117)}…`);
    expect(lines.at(-1)).toBe('</earlier_in_this_conversation>');
  });

  it('keeps older turns while they fit', () => {
    // 0.75 × 200 = 150 tokens; each message costs 6 + 4.
    const chat = Array.from({ length: 20 }, (_, i) => msg(i, 20));
    const sent = compactConversation(chat, 200);
    expect(sent.slice(1)).toEqual(chat.slice(5));
    expect(sent[0]?.content).toContain('count="5"');
  });
});
