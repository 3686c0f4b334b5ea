import { describe, expect, it } from 'vitest';
import { findRunnableCommands, isRunnableCommand } from './runnableCommands';

describe('findRunnableCommands', () => {
  // [line, commands found]
  const cases: [string, string[]][] = [
    ['$ npm run build', ['npm run build']],
    ['$ hello world', []],
    ['Try running: `pnpm install`', ['pnpm install']],
    ['Run: cargo test --release', ['cargo test --release']],
    ['1. git push origin main', ['git push origin main']],
    ['- git push origin main now', ['git push origin main']],
    ['npm test then deploy', ['npm test']],
    ['npm foo', []],
    ['python script.py', ['python script.py']],
    ['cargo build && cargo test', ['cargo build && cargo test']],
    ['cargo build; echo done', ['cargo build']],
    ['I use git often', []],
    ['use: git status', ['git status']],
    ['see `ls` here', ['ls']],
    ['a `x` b', []],
    ['call `toString x` now', []],
    ['`sudo brew install jq`', ['sudo brew install jq']],
    ['`FOO=1 make`', []],
    ['run npm test.', []],
    ['> npx vitest run. Then', ['npx vitest run. Then']],
  ];
  it.each(cases)('%s', (line, commands) => {
    const found = findRunnableCommands(line);
    expect(found.map((r) => r.command)).toEqual(commands);
    for (const r of found) expect(line.slice(r.start, r.end).trim()).toBe(r.command);
  });
});

describe('isRunnableCommand', () => {
  const cases: [string, boolean][] = [
    ['ls', true],
    ['FOO=1 make', false],
    ['FOO=1 make all', true],
    ['env A=b npm test', true],
    ['./build.sh', true],
    ['deploy.sh --prod', true],
    ['~/bin/x', true],
    ['echo "a; rm" && ls', true],
    ['echo "a; hello" && hello', false],
    ['toString x', false],
    ['', false],
    ['sudo', false],
  ];
  it.each(cases)('%s', (text, runnable) => expect(isRunnableCommand(text)).toBe(runnable));
});
