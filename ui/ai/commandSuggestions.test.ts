import { describe, expect, it } from 'vitest';
import type { CommandRun } from '../terminal/runs/CommandRun';
import {
  NO_SUGGESTIONS,
  commandSystemPrompt,
  commandUserMessage,
  parseCommandSuggestions,
} from './commandSuggestions';
import { searchCommandHistory } from './historySearch';

describe('parseCommandSuggestions', () => {
  it('keeps the suggestions with a command and reads the risk leniently', () => {
    const answer = `Here you go: ${JSON.stringify({
      summary: '  Find big files ',
      assumptions: ['GNU find', 3, 'a git repo'],
      suggestions: [
        { command: ' du -sh * ', explanation: ' sizes ', risk: 'HIGH' },
        { explanation: 'no command', risk: 'low' },
        { command: 'rm -rf build', risk: 'critical' },
        'junk',
        { command: 'ls -S', risk: ' Medium ' },
      ],
    })}`;
    expect(parseCommandSuggestions(answer)).toEqual({
      summary: 'Find big files',
      assumptions: ['GNU find', 'a git repo'],
      suggestions: [
        { command: 'du -sh *', explanation: 'sizes', risk: 'high' },
        { command: 'rm -rf build', explanation: '', risk: 'low' },
        { command: 'ls -S', explanation: '', risk: 'medium' },
      ],
    });
  });

  it.each([
    ['no command anywhere', '{"suggestions":[{"explanation":"x"}]}'],
    ['a list, not an object', '[{"command":"ls"}]'],
    ['prose', 'I cannot help with that.'],
  ])('fails with the clear message for %s', (_, answer) => {
    expect(() => parseCommandSuggestions(answer)).toThrow(NO_SUGGESTIONS);
  });

  it('gives the default summary and at most three suggestions', () => {
    const many = { suggestions: ['a', 'b', 'c', 'd'].map((command) => ({ command })) };
    const result = parseCommandSuggestions(JSON.stringify(many));
    expect(result.summary).toBe('Suggested shell commands');
    expect(result.suggestions.map((s) => s.command)).toEqual(['a', 'b', 'c']);
  });

  it('names the host and carries the context only when there is one', () => {
    expect(commandSystemPrompt('Linux')).toContain('use Linux as the local host OS.');
    expect(commandUserMessage('list files', '').content).toBe('User request:\nlist files');
    expect(commandUserMessage('list files', '<screen>\nx\n</screen>').content).toBe(
      'User request:\nlist files\n\nTerminal context:\n<screen>\nx\n</screen>',
    );
  });
});

describe('searchCommandHistory', () => {
  const NOW = Date.UTC(2026, 11, 14, 12);
  const run = (id: string, command: string, hoursAgo: number, more: Partial<CommandRun> = {}) =>
    ({
      id,
      paneId: 'p',
      command,
      promptLine: '',
      cwd: '/home/ada',
      startedAt: NOW - hoursAgo * 3_600_000 - 10,
      finishedAt: NOW - hoursAgo * 3_600_000,
      exitCode: 0,
      outputExcerpt: '',
      title: '',
      ...more,
    }) satisfies CommandRun;
  const runs = [
    run('old-docker', 'docker system prune', 100),
    run('new-ls', 'ls', 1),
    run('docker-out', 'make clean', 50, { outputExcerpt: 'removing docker images' }),
    run('in-folder', 'make', 80, { cwd: '/srv/docker-stack', exitCode: 2 }),
  ];

  it.each([
    [
      'a blank query lists the newest first',
      '  ',
      ['new-ls', 'docker-out', 'in-folder', 'old-docker'],
    ],
    // command 25 + 3 = 28; ls its recency 23 + 3; folder and text 16; output 10 + 3 = 13.
    [
      'a word in the command ranks first',
      'docker',
      ['old-docker', 'new-ls', 'in-folder', 'docker-out'],
    ],
    // Recency and success alone still count; an old failed run without a match does not.
    ['a query that matches nothing', 'kubectl', ['new-ls', 'docker-out', 'old-docker']],
  ])('%s', (_, query, ids) => {
    expect(searchCommandHistory(runs, query, 8, NOW).map((r) => r.id)).toEqual(ids);
  });

  it('cuts to the limit', () => {
    expect(searchCommandHistory(runs, '', 2, NOW)).toHaveLength(2);
  });
});
