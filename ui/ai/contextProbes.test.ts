import { describe, expect, it } from 'vitest';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { chooseProbes } from './contextProbes';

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
