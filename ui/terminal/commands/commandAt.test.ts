import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { commandAt } from './useRunnableCommands';

describe('commandAt', () => {
  // After wide characters the region must sit on the command's own cells.
  const cases: [string, string, number][] = [
    ['plain', 'ab ', 4],
    ['CJK', '漢字 ', 6],
    ['emoji', '🎉👍🏽 ', 6],
  ];
  it.each(cases)('maps the region to cells after %s text', (_name, prefix, start) => {
    const screen = testTerminal(3, 50).write(`${prefix}\`npm run build\` ok`).screen;
    const hit = commandAt(screen, 0, start + 2);
    expect(hit).toEqual({ row: 0, start, end: start + 13, command: 'npm run build' });
    expect(commandAt(screen, 0, start + 14)).toBeNull();
  });
});
