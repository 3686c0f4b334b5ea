import { describe, expect, test } from 'vitest';
import { commandNameOf, tokenizeCommandLine } from './commandLine';

const shape = (line: string) => tokenizeCommandLine(line).tokens.map((t) => `${t.type}:${t.text}`);

describe('tokenizeCommandLine', () => {
  test.each([
    ['git commit -m "fix"', ['command:git', 'argument:commit', 'flag:-m', 'argument:"fix"']],
    ['a | grep -v x', ['command:a', 'pipe:|', 'command:grep', 'flag:-v', 'argument:x']],
    [
      'sort < in >> out',
      ['command:sort', 'redirect:<', 'argument:in', 'redirect:>>', 'argument:out'],
    ],
    ['echo a>b', ['command:echo', 'argument:a', 'redirect:>', 'argument:b']],
    ['"my tool" --x', ['command:"my tool"', 'flag:--x']],
    ["echo 'it s", ['command:echo', "argument:'it s"]],
    ['echo "a \\" b" c', ['command:echo', 'argument:"a \\" b"', 'argument:c']],
    ['ls|wc -l', ['command:ls', 'pipe:|', 'command:wc', 'flag:-l']],
    ['\t ls   -la\t', ['command:ls', 'flag:-la']],
    ['', []],
    ['| x', ['pipe:|', 'command:x']],
  ])('%j', (line, expected) => {
    expect(shape(line)).toEqual(expected);
  });

  test('offsets cover each token, end exclusive', () => {
    const { tokens } = tokenizeCommandLine('ls  -la /tmp');
    expect(tokens.map((t) => [t.start, t.end])).toEqual([
      [0, 2],
      [4, 7],
      [8, 12],
    ]);
  });

  test.each([
    ['on the first letter', 0, 'ls'],
    ['just after a word', 2, 'ls'],
    ['inside the flag', 5, '-la'],
    ['in the gap before a word', 3, null],
    ['past the end', 40, '/tmp'],
  ])('current token %s', (_name, position, expected) => {
    expect(tokenizeCommandLine('ls  -la /tmp', position).currentToken?.text ?? null).toBe(expected);
  });

  test('no position, no current token', () => {
    expect(tokenizeCommandLine('ls').currentToken).toBeNull();
  });
});

describe('commandNameOf', () => {
  test.each([
    ['/usr/local/bin/rg foo', 'rg'],
    ['   ', ''],
    ['', ''],
    ['git status', 'git'],
    ['| less', 'less'],
    ['> out ls', 'out'],
    ['./build.sh -j', 'build.sh'],
  ])('%j gives %j', (line, name) => {
    expect(commandNameOf(line)).toBe(name);
  });
});
