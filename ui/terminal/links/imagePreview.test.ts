import { describe, expect, it } from 'vitest';
import { imagePreviewTarget, previewPosition } from './imagePreview';

describe('imagePreviewTarget', () => {
  const cases: [string, string | null, string | null][] = [
    ['./shots/a.png', '/Users/me/proj', '/Users/me/proj/shots/a.png'],
    ['../a.png', '/Users/me/proj', '/Users/me/a.png'],
    ['/tmp/x.JPG', null, '/tmp/x.JPG'],
    ['./a.png', null, './a.png'],
    ['file:///tmp/my%20shot.webp', null, '/tmp/my shot.webp'],
    ['file:///tmp/notes.txt', null, null],
    // Web images are never fetched on hover.
    ['https://example.com/cat.jpg?size=2', null, null],
    ['a.png', '/x', null],
  ];
  it.each(cases)('%s in %s', (target, cwd, path) => {
    expect(imagePreviewTarget(target, cwd)?.path ?? null).toBe(path);
  });
  it('keeps the popup inside the window', () => {
    expect(previewPosition(900, 10, 1000, 800)).toEqual({ left: 660, top: 26 });
  });
});
