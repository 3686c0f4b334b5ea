// The real shells' line editors, typing and deleting wide text in a terminal made by
// script(1): they step back over a wide character with one backspace per column and redraw
// from there, and their bytes must show on this screen the line they mean.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { testTerminal } from './testTerminal';

const ROWS = 10;
const COLS = 40;
const home = mkdtempSync(join(tmpdir(), 'pendra-shell-'));
afterAll(() => rmSync(home, { recursive: true, force: true }));

/** Runs `command` in a terminal of ROWS x COLS; `session` types into it. Returns its output. */
async function inTerminal(
  command: string,
  session: (type: (keys: string) => void, seen: (text: string) => Promise<void>) => Promise<void>,
): Promise<Buffer> {
  const child = spawn(
    'script',
    ['-qfec', `stty rows ${ROWS} cols ${COLS}; exec ${command}`, '/dev/null'],
    {
      env: {
        PATH: process.env.PATH,
        HOME: home,
        LANG: 'C.UTF-8',
        LC_ALL: 'C.UTF-8',
        TERM: 'xterm-256color',
        PS1: '$ ',
      },
    },
  );
  const chunks: Buffer[] = [];
  let output = '';
  child.stdout.on('data', (data: Buffer) => {
    chunks.push(data);
    output += data.toString('utf8');
  });
  const closed = new Promise<void>((done) => child.on('close', () => done()));
  let searchFrom = 0;
  /** Waits until `text` appears in the output after what earlier waits found. */
  const seen = (text: string) =>
    new Promise<void>((done, fail) => {
      const started = Date.now();
      const poll = setInterval(() => {
        const at = output.indexOf(text, searchFrom);
        if (at >= 0) {
          searchFrom = at + text.length;
          clearInterval(poll);
          done();
        } else if (Date.now() - started > 5000) {
          clearInterval(poll);
          fail(new Error(`${command}: no ${JSON.stringify(text)} in ${JSON.stringify(output)}`));
        }
      }, 10);
    });
  try {
    await session((keys) => child.stdin.write(keys), seen);
  } finally {
    child.stdin.end();
    child.kill();
  }
  await closed;
  return Buffer.concat(chunks);
}

describe.each([
  ['bash', 'bash --norc --noprofile -i'],
  ['zsh', 'zsh -f -i'],
])('typing and deleting wide text in %s', (_name, command) => {
  it('shows the line the shell means', async () => {
    const output = await inTerminal(command, async (type, seen) => {
      await seen('$ ');
      type('echo a\u3042\u3044b');
      await seen('b');
      // DEL (what the backspace key sends), once for "b" and once for the wide "い".
      type('\x7f');
      await seen('\b');
      type('\x7f');
      await seen('\b\b');
      type('X\r');
      await seen('a\u3042X\r\n');
      type('exit\r');
    });
    // The shell stepped back over the wide character with two backspaces.
    expect(output.toString('utf8')).toContain('\b\b');
    const t = testTerminal(ROWS, COLS).write(new Uint8Array(output));
    const lines = t.screen.getScrollbackText().split('\n');
    const echo = lines.findIndex((line) => line.startsWith('$ echo'));
    expect(lines.slice(echo, echo + 2)).toEqual(['$ echo a\u3042X', 'a\u3042X']);
  });
});
