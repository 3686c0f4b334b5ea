import { execFileSync } from 'node:child_process';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  imageExtension,
  PasteGate,
  pathsFromUriList,
  pathsKey,
  quotePathForShell,
} from './pasteRules';
import { imageBody } from '../../bridge/pastedImage';

describe('quotePathForShell', () => {
  const awkward = [
    '/tmp/x_1.log',
    '/Users/me/My Files/a.txt',
    "it's here.png",
    'two\nlines',
    '-rf',
    '~/not-home',
    '~user',
    'a=b c',
    '$(touch /tmp/pwned)`id`;|&',
    "''",
    '漢字 🎉.png',
  ];
  it.each(awkward)('%j reads back unchanged through sh', (path) => {
    const quoted = quotePathForShell(path);
    const back = execFileSync('sh', ['-c', `printf %s ${quoted}`], { encoding: 'utf8' });
    expect(back).toBe(path);
  });
  it('leaves plain paths alone and quotes the rest', () => {
    expect(quotePathForShell('/tmp/x_1.log')).toBe('/tmp/x_1.log');
    expect(quotePathForShell('/Users/me/My Files/a.txt')).toBe("'/Users/me/My Files/a.txt'");
    expect(quotePathForShell("a'b")).toBe("'a'\\''b'");
  });
});

describe('acceptPasteOnce', () => {
  afterEach(() => vi.useRealTimers());
  it('refuses the same key for 1.5 s and any drop for 0.8 s', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const gate = new PasteGate();
    // [ms to advance, key, isDrop, accepted]
    const steps: [number, string, boolean, boolean][] = [
      [0, 'image-files:a', false, true],
      [1000, 'image-files:a', false, false],
      [499, 'image-files:a', false, false],
      [1, 'image-files:a', false, true],
      [0, 'native-paths:/x', true, true],
      [799, 'native-paths:/y', true, false],
      [1, 'native-paths:/y', true, true],
      [0, 'text', false, true],
      [0, '', false, true],
      [0, '', false, true],
    ];
    for (const [advance, key, isDrop, accepted] of steps) {
      vi.advanceTimersByTime(advance);
      expect(gate.acceptPasteOnce(key, isDrop), `${key} after ${advance}`).toBe(accepted);
    }
  });
});

describe('transfer details', () => {
  it('keys paths sorted and trimmed', () => {
    expect(pathsKey('native-paths:', [' /b ', '', '/a'])).toBe('native-paths:/a\0/b');
  });
  it('reads file URLs of a URI list', () => {
    expect(
      pathsFromUriList('file:///tmp/My%20Files/a.txt\r\nhttps://x.io/\n# c\nfile:///b%27c\n'),
    ).toEqual(['/tmp/My Files/a.txt', "/b'c"]);
  });
  it('chooses image extensions', () => {
    const file = (name: string, type: string) => ({ name, type, size: 1, lastModified: 0 });
    expect(imageExtension(file('a.png', 'image/jpeg'))).toBe('jpg');
    expect(imageExtension(file('a', 'image/svg+xml'))).toBe('svg');
    expect(imageExtension(file('A.TIFF', ''))).toBe('tiff');
    expect(imageExtension(file('shot', ''))).toBe('shot');
    expect(imageExtension(file('', ''))).toBe('png');
  });
  it('builds the raw body with the extension before a NUL', () => {
    expect(Array.from(imageBody('png', new Uint8Array([1, 2])))).toEqual([112, 110, 103, 0, 1, 2]);
  });
});
