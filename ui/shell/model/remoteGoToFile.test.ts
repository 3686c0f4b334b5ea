import { describe, expect, it } from 'vitest';
import { goToFileChoices, remoteGoToFileTarget } from './remoteGoToFile';

describe('the remote go-to-file picker', () => {
  const paths = [
    ...Array.from({ length: 150 }, (_, i) => `src/app/file${i}.ts`),
    'README.md',
    'src/App.tsx',
  ];

  it('answers at most 100 matches, case-insensitively, with the file name and its folder', () => {
    const choices = goToFileChoices(paths, '  SRC/app ');
    expect(choices).toHaveLength(100);
    expect(choices[0]).toEqual({ value: 'src/app/file0.ts', label: 'file0.ts', detail: 'src/app' });
    expect(goToFileChoices(paths, 'readme')).toEqual([{ value: 'README.md', label: 'README.md' }]);
  });

  it('opens only a listed path, under the root', () => {
    const open = (path: unknown, action = 'open') =>
      remoteGoToFileTarget('/p/', paths, { action, values: { path } });
    expect(open('src/App.tsx')).toBe('/p/src/App.tsx');
    expect(open('../etc/passwd')).toBeUndefined();
    expect(open('src/App.tsx', 'cancel')).toBeUndefined();
    expect(open('')).toBeUndefined();
  });
});
