import { describe, expect, it } from 'vitest';
import {
  findLinkAt,
  normalizeLinkTarget,
  trimLinkPunctuation,
  trimPathPunctuation,
} from './findLink';

describe('findLinkAt', () => {
  // [text, offset, expected target or null, expected text of the span]
  const cases: [string, number, string | null, string?][] = [
    ['see (https://example.com/a) now', 10, 'https://example.com/a', 'https://example.com/a'],
    ['“https://example.com/q”', 3, 'https://example.com/q', 'https://example.com/q'],
    ['go to https://example.com.', 8, 'https://example.com/', 'https://example.com'],
    ['open example.com:8080/docs', 8, 'https://example.com:8080/docs', 'example.com:8080/docs'],
    ['mail me at bob@example.com', 18, null],
    ['path /srv/example.com/x', 12, null],
    ['version1.2 here', 3, null],
    ['readme.md', 2, 'https://readme.md/', 'readme.md'],
    ['./readme.md', 4, null],
    ['look at ./shots/a.png.', 10, './shots/a.png', './shots/a.png'],
    ['file:///tmp/a%20b.txt', 9, 'file:///tmp/a%20b.txt', 'file:///tmp/a%20b.txt'],
    ['x https://a.io/b y', 0, null],
  ];
  it.each(cases)('%s at %i', (text, offset, target, span) => {
    const hit = findLinkAt(text, offset);
    if (target === null) {
      expect(hit).toBeNull();
      return;
    }
    expect(hit?.target).toBe(target);
    expect(text.slice(hit!.start, hit!.end)).toBe(span);
  });
});

describe('normalizeLinkTarget', () => {
  const cases: [string, string][] = [
    ['HTTPS://Example.COM', 'https://example.com/'],
    ['example.org', 'https://example.org/'],
    ['<https://a.b/c>,', 'https://a.b/c'],
    ['javascript://alert(1)', ''],
    ['ftp://host/file', ''],
    ['version1.2', ''],
    ['', ''],
    ['file:///etc/hosts', 'file:///etc/hosts'],
  ];
  it.each(cases)('%s', (text, expected) => expect(normalizeLinkTarget(text)).toBe(expected));
});

describe('punctuation trimming', () => {
  const link: [string, string][] = [
    ['(https://a.b/c)', 'https://a.b/c'],
    ['«x.io»!?', 'x.io'],
    ['`a.b`⏎', 'a.b'],
    ['[{a.b}];', 'a.b'],
  ];
  it.each(link)('link %s', (text, expected) => expect(trimLinkPunctuation(text)).toBe(expected));
  const path: [string, string][] = [
    ['="./a.png",', './a.png'],
    ['(/x/y.gif);', '/x/y.gif'],
    ["'../a b.jpg'!", '../a b.jpg'],
  ];
  it.each(path)('path %s', (text, expected) => expect(trimPathPunctuation(text)).toBe(expected));
});
