import { describe, expect, it } from 'vitest';
import { fileResults, initialQuery, isPathQuery, pathResults, splitPathQuery } from './goToFile';

describe('go-to-file filters', () => {
  it.each([
    ['/usr', true],
    ['~', true],
    ['~/pro', true],
    ['./a', true],
    ['../', true],
    ['.', true],
    ['..', true],
    ['.env', false],
    ['src/main', false],
    ['', false],
  ])('isPathQuery(%j) is %s', (query, expected) => {
    expect(isPathQuery(query)).toBe(expected);
  });

  it.each([
    ['/usr/lo', { dir: '/usr', partial: 'lo', prefix: '/usr/' }],
    ['/', { dir: '/', partial: '', prefix: '/' }],
    ['/et', { dir: '/', partial: 'et', prefix: '/' }],
    ['~', { dir: '~', partial: '', prefix: '~/' }],
    ['..', { dir: '..', partial: '', prefix: '../' }],
    ['../', { dir: '..', partial: '', prefix: '../' }],
    ['~/pro/', { dir: '~/pro', partial: '', prefix: '~/pro/' }],
    ['name', { dir: '.', partial: 'name', prefix: '' }],
  ])('splitPathQuery(%j)', (query, expected) => {
    expect(splitPathQuery(query)).toEqual(expected);
  });

  it('starts at the initial folder with one trailing slash', () => {
    expect(initialQuery('/work/app')).toBe('/work/app/');
    expect(initialQuery('/work/app///')).toBe('/work/app/');
    expect(initialQuery(undefined)).toBe('');
  });

  const files = ['README.md', 'docs/readme.txt', 'src/main.rs', 'src2/a.rs', 'src/z.rs'];

  it.each([
    ['readme', ['README.md', 'docs/readme.txt']],
    ['  src/ma  ', ['src/main.rs']],
    ['SRC', ['src/main.rs', 'src2/a.rs', 'src/z.rs']],
    ['', files],
    ['nothing', []],
  ])('the needle %j keeps %j in list order', (query, expected) => {
    expect(fileResults(files, query)).toEqual(expected);
  });

  it('shows the first 200 of 500 matches in the listing’s order, unscored', () => {
    const many = Array.from({ length: 500 }, (_, i) => `f${String(i).padStart(3, '0')}.ts`);
    const results = fileResults(many, '.ts');
    expect(results).toHaveLength(200);
    expect(results[0]).toBe('f000.ts');
    expect(results[199]).toBe('f199.ts');
  });

  it('path results keep the listing order and filter by the partial name', () => {
    const listing = {
      dir: '/usr',
      entries: [
        { name: 'local', isDir: true },
        { name: 'lib', isDir: true },
        { name: 'Locale.txt', isDir: false },
      ],
    };
    expect(pathResults(listing, 'lo').map((e) => e.name)).toEqual(['local', 'Locale.txt']);
    expect(pathResults(listing, '')).toHaveLength(3);
    expect(pathResults(null, '')).toEqual([]);
  });
});
