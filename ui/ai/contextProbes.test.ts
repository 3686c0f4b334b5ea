import { describe, expect, it } from 'vitest';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { chooseProbes, runProbes, type ProbeRequest } from './contextProbes';

const run = (command: string): CommandRun => ({
  id: 'r',
  paneId: 'p',
  command,
  promptLine: '$',
  cwd: '/tmp',
  startedAt: 0,
  finishedAt: 1,
  outputExcerpt: '',
  title: '',
});

describe('chooseProbes', () => {
  it.each([
    [
      'command not found, also a missing file: which and list-dir only',
      'command-not-found',
      run('./bin/frob --x'),
      'zsh: no such file or directory: git',
      [{ probe: 'which', arg: 'frob' }, { probe: 'list-dir' }],
    ],
    [
      'a repeated failure that mentions git',
      'repeated-failure',
      run('make'),
      'fatal: not a git repository',
      [{ probe: 'git-status' }, { probe: 'git-log' }],
    ],
    ['a full disk', 'other', run('cp a b'), 'No space left on device', [{ probe: 'disk-free' }]],
    ['a test failure', 'test-failure', null, '1 failed', [{ probe: 'git-status' }]],
    ['command not found without a run', 'command-not-found', null, 'not found', []],
    ['nothing to look at', 'other', run('ls'), 'done', []],
  ])('%s', (_name, kind, commandRun, output, expected) => {
    expect(chooseProbes(kind, commandRun, output)).toEqual(expected);
  });
});

describe('runProbes', () => {
  const answers: Record<string, { label: string; output: string } | Error> = {
    'git-status': {
      label: 'git --no-optional-locks status --short --branch',
      output: '## main\n M a.c\n',
    },
    'list-dir': { label: 'ls -A', output: '   \n' },
    'disk-free': new Error('Failed to run df -h .: gone'),
    which: { label: 'which make', output: 'x'.repeat(4000) },
  };
  const run = (request: ProbeRequest) => {
    const answer = answers[request.probe];
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer!);
  };

  it('writes the answers that said something as one section, failures and blanks left out', async () => {
    const section = await runProbes(
      [{ probe: 'disk-free' }, { probe: 'list-dir' }, { probe: 'git-status' }],
      '/repo',
      300,
      run,
    );
    expect(section).toBe(
      '<checks note="run by pendra just now, read-only, not by the user">\n' +
        '$ git --no-optional-locks status --short --branch\n## main\n M a.c\n</checks>',
    );
  });

  it('gives each answer its share of the budget, at least 60 tokens', async () => {
    const two = await runProbes(
      [{ probe: 'which', arg: 'make' }, { probe: 'git-status' }],
      '/r',
      300,
      run,
    );
    const one = await runProbes([{ probe: 'which', arg: 'make' }], '/r', 300, run);
    const tiny = await runProbes([{ probe: 'which', arg: 'make' }], '/r', 10, run);
    const cut = (section: string) => section.split('\n')[2]!.length;
    expect(cut(one)).toBeGreaterThan(cut(two));
    expect(cut(tiny)).toBeGreaterThan(0);
    expect(cut(tiny)).toBeLessThan(cut(two));
  });

  it.each([
    ['no requests', [], '/repo'],
    ['no folder', [{ probe: 'git-status' }], ''],
    ['nothing came back', [{ probe: 'disk-free' }, { probe: 'list-dir' }], '/repo'],
  ] as [string, ProbeRequest[], string][])('gives no section when %s', async (_, requests, cwd) => {
    expect(await runProbes(requests, cwd, 300, run)).toBe('');
  });
});
