import { describe, expect, it, vi } from 'vitest';
import { isImagePath, readDroppedFiles, withAttachments, type AttachedFile } from './attachments';

const file = (name: string, size: number): AttachedFile => ({
  name,
  path: `/w/${name}`,
  content: 'x'.repeat(size),
});
const blocks = (text: string) =>
  [...text.matchAll(/<attached_file name="([^"]*)">\n([\s\S]*?)\n<\/attached_file>/g)].map(
    ([, name, content]) => [name, content] as const,
  );

describe('withAttachments', () => {
  it('puts each file in its tag in front of the text, whole for a cloud provider', () => {
    const text = withAttachments('why?', [file('a.log', 7000), file('b"<x>.txt', 3)], false);
    expect(text.endsWith('</attached_file>\n\nwhy?')).toBe(true);
    expect(blocks(text)).toEqual([
      ['a.log', 'x'.repeat(7000)],
      ['b&quot;&lt;x&gt;.txt', 'xxx'],
    ]);
    expect(withAttachments('why?', [], true)).toBe('why?');
  });

  it('shares 10,000 characters among the files for the local server', () => {
    const note = '\n[trimmed]\n<note>File was truncated for local Ollama memory safety.</note>';
    const text = withAttachments(
      'q',
      [file('one', 7000), file('two', 3000), file('three', 2000), file('four', 10)],
      true,
    );
    expect(blocks(text)).toEqual([
      ['one', `${'x'.repeat(6000)}${note}`],
      ['two', 'x'.repeat(3000)],
      ['three', `${'x'.repeat(1000)}${note}`],
      ['four', '[omitted for local Ollama memory safety]'],
    ]);
  });
});

describe('readDroppedFiles', () => {
  it('skips images (any case), files already attached and files that cannot be read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const read = vi.fn((path: string) =>
      path.endsWith('gone.txt') ? Promise.reject(new Error('no such file')) : Promise.resolve(path),
    );
    const result = await readDroppedFiles(
      ['/w/shot.PNG', '/w/a.txt', '/w/gone.txt', '/w/b.rs', '/w/b.rs', '/w/pic.heic'],
      [{ name: 'a.txt', path: '/w/a.txt', content: '' }],
      read,
    );
    expect(result).toEqual({
      files: [{ name: 'b.rs', path: '/w/b.rs', content: '/w/b.rs' }],
      hadImage: true,
    });
    expect(error).toHaveBeenCalledWith('Failed to read gone.txt:', expect.any(Error));
    expect(read).not.toHaveBeenCalledWith('/w/shot.PNG');
    error.mockRestore();
  });

  it.each([
    ['photo.JPeG', true],
    ['diagram.svg', true],
    ['notes.png.txt', false],
    ['Makefile', false],
  ])('%s is an image: %s', (name, image) => {
    expect(isImagePath(name)).toBe(image);
  });
});
