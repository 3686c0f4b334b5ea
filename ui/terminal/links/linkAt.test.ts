import { describe, expect, it } from 'vitest';
import type { TerminalScreen } from '../core/TerminalScreen';
import { testTerminal } from '../core/testTerminal';
import { linkAt } from './linkAt';
import { openLink, SKIP_WARNING_KEY, type LinkOpener } from './openLink';

function screenWith(text: string): TerminalScreen {
  return testTerminal(5, 60).write(text).screen;
}

describe('linkAt', () => {
  // Wide characters and emoji before the link: the hit must be in cell columns, so a click on
  // the link's own cells opens it and a click past it does not.
  const cases: [string, string, number][] = [
    ['plain ', 'plain ', 6],
    ['CJK', '漢字 ', 5],
    ['emoji', '🎉🎉 ', 5],
    ['flag', '👍🏽x ', 4],
  ];
  it.each(cases)('maps text offsets to cells after %s', (_name, prefix, startCol) => {
    const screen = screenWith(`${prefix}https://example.com/x tail`);
    const hit = linkAt(screen, 0, startCol + 3);
    expect(hit).toEqual({
      row: 0,
      target: 'https://example.com/x',
      start: startCol,
      end: startCol + 21,
    });
    expect(linkAt(screen, 0, startCol + 21)).toBeNull();
    expect(linkAt(screen, 0, startCol + 20)?.target).toBe('https://example.com/x');
  });

  it('covers every cell of an OSC 8 link and refuses other schemes', () => {
    const screen = screenWith(
      'a \x1b]8;;https://example.com/t\x1b\\0123456789\x1b]8;;\x1b\\ b \x1b]8;;javascript:x\x1b\\bad\x1b]8;;\x1b\\',
    );
    expect(linkAt(screen, 0, 7)).toEqual({
      row: 0,
      target: 'https://example.com/t',
      start: 2,
      end: 12,
    });
    expect(linkAt(screen, 0, 16)).toBeNull();
  });
});

describe('openLink', () => {
  function opener(choice: { open: boolean; dontAskAgain: boolean }, stored: string | null = null) {
    const store = new Map<string, string>();
    if (stored !== null) store.set(SKIP_WARNING_KEY, stored);
    const asked: string[] = [];
    const opened: string[] = [];
    const o: LinkOpener = {
      confirm: (target) => {
        asked.push(target);
        return Promise.resolve(choice);
      },
      openUrl: (url) => {
        opened.push(url);
        return Promise.resolve(null);
      },
      storage: {
        getItem: (k) => store.get(k) ?? null,
        setItem: (k, v) => void store.set(k, v),
      },
      logError: () => {},
    };
    return { o, asked, opened, store };
  }

  it('asks, remembers only an accepted "Don\'t show this again", and always asks for files', async () => {
    const cancelled = opener({ open: false, dontAskAgain: true });
    expect(await openLink('https://a.io/', cancelled.o)).toBe(false);
    expect(cancelled.store.has(SKIP_WARNING_KEY)).toBe(false);
    expect(cancelled.opened).toEqual([]);

    const accepted = opener({ open: true, dontAskAgain: true });
    await openLink('https://a.io/', accepted.o);
    expect(accepted.store.get(SKIP_WARNING_KEY)).toBe('1');
    await openLink('https://b.io/', accepted.o);
    expect(accepted.asked).toEqual(['https://a.io/']);
    await openLink('file:///tmp/x.sh', accepted.o);
    expect(accepted.asked).toEqual(['https://a.io/', 'file:///tmp/x.sh']);
    expect(accepted.opened).toEqual(['https://a.io/', 'https://b.io/', 'file:///tmp/x.sh']);

    const other = opener({ open: true, dontAskAgain: false }, '1');
    expect(await openLink('mailto:x@y.z', other.o)).toBe(false);
    expect(other.asked).toEqual([]);
  });
});
