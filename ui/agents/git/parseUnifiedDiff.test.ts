import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { diffLineKinds, parseUnifiedDiff, type DiffFile } from './parseUnifiedDiff';

// The fixtures are real git output, made by fixtures/make-fixtures.sh.
const fixtures = join(__dirname, 'fixtures');
const diffOf = (name: string) => readFileSync(join(fixtures, `${name}.diff`), 'utf8');

// git's own counts (`--numstat -z`): path -> [additions, deletions]; binary files count 0.
function numstat(name: string): Map<string, [number, number]> {
  const fields = readFileSync(join(fixtures, `${name}.numstat`), 'utf8').split('\0');
  const counts = new Map<string, [number, number]>();
  for (let i = 0; i < fields.length; i++) {
    const field = fields[i] as string;
    if (!field) continue;
    const [added = '', removed = '', path = ''] = field.split('\t');
    const pair: [number, number] = [Number(added) || 0, Number(removed) || 0];
    if (path) counts.set(field.slice(added.length + removed.length + 2), pair);
    else {
      // A rename: the old and the new path follow as fields of their own.
      counts.set(fields[i + 2] as string, pair);
      i += 2;
    }
  }
  return counts;
}

type Summary = Pick<DiffFile, 'path' | 'oldPath' | 'status' | 'additions' | 'deletions'>;
const summary = (files: DiffFile[]): Summary[] =>
  files.map(({ path, oldPath, status, additions, deletions }) =>
    oldPath === undefined
      ? { path, status, additions, deletions }
      : { path, oldPath, status, additions, deletions },
  );

describe('parseUnifiedDiff on real git output', () => {
  const cases: { name: string; files: Summary[] }[] = [
    {
      name: 'rename',
      files: [
        {
          path: 'edited-new.txt',
          oldPath: 'edited.txt',
          status: 'renamed',
          additions: 2,
          deletions: 1,
        },
        {
          path: 'renamed.txt',
          oldPath: 'moved.txt',
          status: 'renamed',
          additions: 0,
          deletions: 0,
        },
      ],
    },
    {
      name: 'binary',
      files: [
        { path: 'old.bin', status: 'modified', additions: 0, deletions: 0 },
        { path: 'new.png', status: 'added', additions: 0, deletions: 0 },
        { path: 'notes.txt', status: 'added', additions: 1, deletions: 0 },
      ],
    },
    {
      name: 'mode',
      files: [
        { path: 'both.sh', status: 'modified', additions: 1, deletions: 0 },
        { path: 'run.sh', status: 'modified', additions: 0, deletions: 0 },
      ],
    },
    {
      name: 'no-newline',
      files: [
        { path: 'gains.txt', status: 'modified', additions: 1, deletions: 1 },
        { path: 'tail.txt', status: 'modified', additions: 1, deletions: 1 },
      ],
    },
    { name: 'crlf', files: [{ path: 'dos.txt', status: 'modified', additions: 2, deletions: 1 }] },
    {
      name: 'unicode',
      files: [
        { path: 'tab\tname.txt', status: 'deleted', additions: 0, deletions: 1 },
        { path: 'x b/y.txt', status: 'modified', additions: 1, deletions: 0 },
        { path: 'été.txt', status: 'modified', additions: 1, deletions: 1 },
        { path: '日本/ファイル.md', status: 'added', additions: 1, deletions: 0 },
      ],
    },
    {
      name: 'header-lookalike',
      files: [{ path: 'q.sql', status: 'modified', additions: 1, deletions: 1 }],
    },
    { name: 'empty', files: [] },
  ];

  it.each(cases)('$name', ({ name, files }) => {
    const parsed = parseUnifiedDiff(diffOf(name));
    expect(summary(parsed)).toEqual(files);
    // The counts agree with git's own.
    const counts = numstat(name);
    expect(new Set(parsed.map((file) => file.path))).toEqual(new Set(counts.keys()));
    for (const file of parsed)
      expect([file.additions, file.deletions]).toEqual(counts.get(file.path));
  });

  it('keeps every line of a section in its body, headers included, without the final line feed', () => {
    const text = diffOf('binary');
    const [first, second] = parseUnifiedDiff(text);
    expect(first?.body).toBe(
      'diff --git a/old.bin b/old.bin\nindex eaf36c1..68d82fb 100644\nBinary files a/old.bin and b/old.bin differ',
    );
    expect(second?.body.split('\n')).toHaveLength(4);
    // The sections, joined again, are the whole text.
    const all = parseUnifiedDiff(diffOf('unicode'));
    expect(all.map((file) => file.body).join('\n') + '\n').toBe(diffOf('unicode'));
  });

  it('keeps the carriage returns of CR LF lines in the body', () => {
    const [dos] = parseUnifiedDiff(diffOf('crlf'));
    expect(dos?.body).toContain('+2\r\n three\r\n+four\r');
  });

  it('ignores text before the first file and counts nothing outside a hunk', () => {
    const files = parseUnifiedDiff(
      'warning: something\n+stray\ndiff --git a/f b/f\n+not in a hunk\n@@ -1 +1 @@\n-a\n+b\n',
    );
    expect(summary(files)).toEqual([{ path: 'f', status: 'modified', additions: 1, deletions: 1 }]);
    expect(files[0]?.body.startsWith('diff --git a/f b/f\n+not')).toBe(true);
  });

  it('takes a header it cannot split as the path, without an old path', () => {
    expect(summary(parseUnifiedDiff('diff --git weird\n'))).toEqual([
      { path: 'weird', status: 'modified', additions: 0, deletions: 0 },
    ]);
  });

  it('counts a new file after its hunk header as all additions', () => {
    const [file] = parseUnifiedDiff(
      'diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,3 @@\n+1\n+2\n+3\n',
    );
    expect(file).toMatchObject({ path: 'n', status: 'added', additions: 3, deletions: 0 });
  });

  it('reads lines by their look when a hunk header has no counts', () => {
    // A combined-style header: the fallback counts "+" lines but not "+++" ones.
    const [file] = parseUnifiedDiff('diff --git a/f b/f\n@@@ x @@@\n+a\n+++b\n-c\n--- d\n');
    expect(file).toMatchObject({ additions: 1, deletions: 1 });
  });
});

describe('diffLineKinds', () => {
  it('tells headers from content that looks like them', () => {
    const [file] = parseUnifiedDiff(diffOf('header-lookalike'));
    const lines = file?.body.split('\n') ?? [];
    expect(lines.map((line, i) => [line, diffLineKinds(lines)[i]])).toEqual([
      ['diff --git a/q.sql b/q.sql', 'file'],
      ['index 635e6df..0af21ca 100644', 'context'],
      ['--- a/q.sql', 'header'],
      ['+++ b/q.sql', 'header'],
      ['@@ -1,3 +1,3 @@', 'hunk'],
      [' select 1;', 'context'],
      ['--- old comment', 'removed'],
      ['+++ counter', 'added'],
      [' select 2;', 'context'],
    ]);
  });
});
