// A real git diff of 5,000 files and 200,000 changed lines: a temporary repository whose files
// (50 folders of 100 files, 40 lines each) are committed and then have their first 20 lines
// replaced, so every file shows 20 removed and 20 added lines.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const FILES = 5000;
const FOLDERS = 50;
const LINES = 40;
const CHANGED = 20;

const git = (cwd, ...args) =>
  execFileSync('git', ['-C', cwd, ...args], { encoding: 'utf8', maxBuffer: 1 << 30 });

function writeFiles(root, changed) {
  for (let n = 0; n < FILES; n++) {
    const folder = join(root, `module-${n % FOLDERS}`);
    mkdirSync(folder, { recursive: true });
    let text = '';
    for (let line = 0; line < LINES; line++) {
      const edited = changed && line < CHANGED;
      text += `${edited ? 'changed' : 'original'} line ${line} of file ${n}: const value${line} = ${line * n};\n`;
    }
    writeFileSync(join(folder, `file-${n}.ts`), text);
  }
}

/** Makes the repository; answers its folder, the diff text and a function that removes it. */
export function makeBigDiff() {
  const folder = mkdtempSync(join(tmpdir(), 'pendra-bench-diff-'));
  git(tmpdir(), 'init', '-q', '-b', 'main', folder);
  git(folder, 'config', 'user.name', 'bench');
  git(folder, 'config', 'user.email', 'bench@example.invalid');
  writeFiles(folder, false);
  git(folder, 'add', '-A');
  git(folder, 'commit', '-qm', 'base');
  writeFiles(folder, true);
  const text = git(folder, 'diff', 'HEAD');
  return { folder, text, remove: () => rmSync(folder, { recursive: true, force: true }) };
}
