import { describe, expect, test } from 'vitest';
import { helpQuery, loadHelpText, type HelpTextSource } from './helpText';

function source(man: string | null, help: string | null) {
  const calls: string[] = [];
  const fake: HelpTextSource = {
    manPage: (command) => {
      calls.push(`man ${command}`);
      return man === null ? Promise.reject('No man page found') : Promise.resolve(man);
    },
    commandHelp: (command) => {
      calls.push(`help ${command}`);
      return help === null ? Promise.reject('No help text available') : Promise.resolve(help);
    },
  };
  return { fake, calls };
}

describe('loadHelpText', () => {
  test.each([
    ['the manual page first', 'MAN', 'HELP', { text: 'MAN' }, ['man ls']],
    [
      'the help option without a manual page',
      null,
      'HELP',
      { text: 'HELP' },
      ['man ls', 'help ls'],
    ],
    ['an empty manual page is still an answer', '', 'HELP', { text: '' }, ['man ls']],
    [
      'its own message when both fail',
      null,
      null,
      { error: "No help available for 'ls'" },
      ['man ls', 'help ls'],
    ],
  ])('%s', async (_name, man, help, expected, calls) => {
    const s = source(man, help);
    expect(await loadHelpText('ls', s.fake)).toEqual(expected);
    expect(s.calls).toEqual(calls);
  });

  test('the summary query', () => {
    expect(helpQuery('git')).toBe('git');
    expect(helpQuery('git', '-m')).toBe('git -m');
  });
});
