import { describe, expect, test } from 'vitest';
import { testTerminal, type TestTerminal } from '../core/testTerminal';
import { CommandRunTracker } from './runTracker';

const osc = (body: string) => `\x1b]${body}\x07`;
const A = osc('133;A');
const B = osc('133;B');
const C = osc('133;C');
const D = (code?: number) => osc(code === undefined ? '133;D' : `133;D;${code}`);
const cwd = (path: string) => osc(`7;file://host${path}`);
const title = (text: string) => osc(`2;${text}`);

/** What a shell with the integration prints around one command (the command echoed as typed). */
function command(t: TestTerminal, line: string, output: string[], code?: number, folder = '/w') {
  t.write(`${cwd(folder)}${A}$ ${B}${line}\r\n${C}`);
  for (const row of output) t.write(`${row}\r\n`);
  t.write(D(code));
}

function tracker() {
  let n = 0;
  return new CommandRunTracker(() => `run-${++n}`);
}

describe('CommandRunTracker', () => {
  test('a B and the following D make one run with command, folder, title, exit code and output', () => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    t.write(title('vim-ish'));
    command(t, 'make test', ['compiling', '', 'ok'], 2, '/home/me/proj');
    t.write(`${A}$ `);
    expect(runs.poll([['p1', t.screen]], 5000)).toEqual([
      {
        id: 'run-1',
        paneId: 'p1',
        command: 'make test',
        promptLine: '$ make test',
        cwd: '/home/me/proj',
        startedAt: 5000,
        finishedAt: 5000,
        exitCode: 2,
        outputExcerpt: 'compiling\nok',
        title: 'vim-ish',
      },
    ]);
    // Each mark is handled once.
    expect(runs.poll([['p1', t.screen]], 6000)).toEqual([]);
  });

  test('start and end seen in different polls keep the start time; the submitted line wins', () => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    t.write(`${A}$ ${B}`);
    runs.recordSubmitted('p1', { typedLine: 'ls -la', renderedLine: '$ ls -la' }, 900);
    runs.poll([['p1', t.screen]], 1000);
    t.write(`ls -la\r\n${C}a\r\nb\r\n${D(0)}`);
    const [run] = runs.poll([['p1', t.screen]], 2500);
    expect(run).toMatchObject({ command: 'ls -la', promptLine: '$ ls -la', startedAt: 1000 });
    expect(run?.finishedAt).toBe(2500);
    expect(run?.outputExcerpt).toBe('a\nb');
  });

  // zsh and bash write B with C when the command starts (after Enter, on the first output row);
  // fish writes B at the end of its prompt, before anything is typed, and the tracker may read
  // it before Enter.
  test.each([
    ['zsh and bash', false],
    ['fish', true],
  ])('%s: the command and its output, whether Enter was seen or not', (_name, fish) => {
    for (const submitted of [true, false]) {
      const t = testTerminal(10, 40);
      const runs = tracker();
      const enter = (prompt: string) => {
        if (submitted)
          runs.recordSubmitted('p', { typedLine: 'ls -l', renderedLine: `${prompt}ls -l` }, 2);
      };
      if (fish) {
        t.write(`${A}~ > ${B}`);
        runs.poll([['p', t.screen]], 1);
        t.write('ls -l');
        enter('~ > ');
        t.write(`\r\n${C}`);
      } else {
        t.write(`${A}$ ls -l`);
        enter('$ ');
        t.write(`\r\n${B}${C}`);
        runs.poll([['p', t.screen]], 3);
      }
      t.write(`one\r\ntwo\r\n${D(0)}${A}$ `);
      const [run] = runs.poll([['p', t.screen]], 4);
      expect([run?.command, run?.outputExcerpt]).toEqual(['ls -l', 'one\ntwo']);
    }
  });

  test.each([
    ['blank command, no output, exit 0: dropped', '', 0, 0],
    ['blank command, no output, no code: dropped', '', undefined, 0],
    ['blank command, no output, exit 1: kept', '', 1, 1],
    ['a command without output: kept', 'true', 0, 1],
  ])('%s', (_name, line, code, count) => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    command(t, line, [], code);
    expect(runs.poll([['p', t.screen]], 1)).toHaveLength(count);
  });

  // The tracker reads marks every 1.5 s: a command that started in one folder and a cd after it,
  // both within one interval, gave the first command the later folder.
  test('each run keeps the folder its command started in, however late the tracker reads', () => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    command(t, 'false', [], 1, '/usr');
    command(t, 'true', [], 0, '/tmp');
    t.write(cwd('/home'));
    expect(runs.poll([['p', t.screen]], 1).map((r) => [r.command, r.cwd])).toEqual([
      ['false', '/usr'],
      ['true', '/tmp'],
    ]);
  });

  // Several commands typed quickly ran between two reads of the marks; the one remembered line
  // went to the first command and the others took words from the screen.
  test('several commands between two reads each get their own submitted line', () => {
    const t = testTerminal(20, 40);
    const runs = tracker();
    // zsh: the prompt, the line echoed, then B and C on the first output row.
    for (const [line, code] of [
      ['cd /usr', 0],
      ['false', 1],
      ['', 0],
      ['cd /tmp', 0],
      ['true', 0],
    ] as const) {
      // Enter before the echo: the line read at Enter is the bare prompt.
      runs.recordSubmitted('p', { typedLine: line, renderedLine: 'root@vm:/usr#' }, 1);
      t.write(`${A}root@vm:/usr# ${line}`);
      if (line !== '') t.write(`\r\n${B}${C}${D(code)}`);
      else t.write('\r\n');
    }
    expect(runs.poll([['p', t.screen]], 2).map((r) => [r.command, r.exitCode])).toEqual([
      ['cd /usr', 0],
      ['false', 1],
      ['cd /tmp', 0],
      ['true', 0],
    ]);
  });

  // fish draws its prompt again (D, A, B) after an empty line or a repaint; that end mark closed
  // the prompt's open start mark and recorded the bare prompt as a command.
  test('a B and D without an output-start mark between them make no run', () => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    t.write(`${A}~ > ${B}`);
    runs.poll([['p', t.screen]], 1);
    t.write(`\r${D(0)}${A}~ > ${B}`);
    expect(runs.poll([['p', t.screen]], 2)).toEqual([]);
    t.write(`ls\r\n${C}x\r\n${D(0)}`);
    expect(runs.poll([['p', t.screen]], 3).map((r) => r.command)).toEqual(['ls']);
  });

  test('a D without a B (the first prompt) makes nothing; a second B replaces the first', () => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    t.write(D(0), `${A}$ ${B}first\r\n${A}$ ${B}second\r\n${C}out\r\n${D(0)}`);
    const made = runs.poll([['p', t.screen]], 1);
    expect(made.map((r) => r.command)).toEqual(['second']);
  });

  test('the excerpt keeps the last 40 non-empty rows, also when the scrollback is full', () => {
    const t = testTerminal(10, 40);
    t.screen.maxScrollback = 20;
    const runs = tracker();
    t.write(`${A}$ ${B}seq 100\r\n${C}`);
    runs.poll([['p', t.screen]], 1);
    for (let i = 1; i <= 100; i++) t.write(`${i}\r\n`);
    t.write(D(0));
    const [run] = runs.poll([['p', t.screen]], 2);
    const rows = run?.outputExcerpt.split('\n') ?? [];
    // The scrollback holds 20 rows and the grid 10: the output rows still on the screen.
    expect(rows.at(-1)).toBe('100');
    expect(rows.length).toBeLessThanOrEqual(40);
    expect(rows.every((row) => /^\d+$/.test(row))).toBe(true);
  });

  test('after a clear screen the next command is still recorded', () => {
    const t = testTerminal(10, 40);
    const runs = tracker();
    command(t, 'one', ['1'], 0);
    runs.poll([['p', t.screen]], 1);
    t.screen.clearScreen();
    command(t, 'two', ['2'], 0);
    expect(runs.poll([['p', t.screen]], 2).map((r) => [r.command, r.outputExcerpt])).toEqual([
      ['two', '2'],
    ]);
  });

  // A tracker that counted its place in the mark list stopped recording once the screen cut the
  // list from 1000 marks to the newest 500: its count pointed past the end for good.
  test('commands are still recorded after the mark list is cut from 1000 to 500', () => {
    const t = testTerminal(5, 40);
    const runs = tracker();
    for (let i = 0; i < 250; i++) command(t, `c${i}`, [], 0);
    expect(runs.poll([['p', t.screen]], 1)).toHaveLength(250);
    expect(t.screen.promptMarkers).toHaveLength(1000);
    command(t, 'cut', ['x'], 0);
    expect(t.screen.promptMarkers.length).toBeLessThan(1000);
    command(t, 'after', ['y'], 3);
    expect(runs.poll([['p', t.screen]], 2).map((r) => [r.command, r.exitCode])).toEqual([
      ['cut', 0],
      ['after', 3],
    ]);
    command(t, 'later', [], 1);
    expect(runs.poll([['p', t.screen]], 3).map((r) => r.command)).toEqual(['later']);
  });

  test('an open run survives its start mark leaving the list while the command runs', () => {
    const t = testTerminal(5, 40);
    t.screen.maxScrollback = 3;
    const runs = tracker();
    t.write(`${A}$ ${B}build\r\n${C}`);
    runs.poll([['p', t.screen]], 1);
    for (let i = 0; i < 30; i++) t.write(`line ${i}\r\n`);
    expect(t.screen.promptMarkers.some((m) => m.type === 'B')).toBe(false);
    t.write(D(0));
    const [run] = runs.poll([['p', t.screen]], 2);
    expect(run?.command).toBe('build');
    expect(run?.outputExcerpt.split('\n').at(-1)).toBe('line 29');
  });

  test('panes are tracked apart, and a forgotten pane loses its open run', () => {
    let a = testTerminal(10, 40);
    const b = testTerminal(10, 40);
    const runs = tracker();
    a.write(`${A}$ ${B}`);
    runs.recordSubmitted('a', { typedLine: 'sleep 9', renderedLine: '$ sleep 9' }, 0);
    command(b, 'false', [], 1, '/b');
    const first = runs.poll(
      [
        ['a', a.screen],
        ['b', b.screen],
      ],
      1,
    );
    expect(first.map((r) => [r.paneId, r.command, r.cwd, r.exitCode])).toEqual([
      ['b', 'false', '/b', 1],
    ]);
    // A restart: the pane's state goes, and its new screen starts with the first prompt's D.
    runs.forget('a');
    a = testTerminal(10, 40);
    a.write(D(0));
    expect(runs.poll([['a', a.screen]], 2)).toEqual([]);
    command(a, 'true', [], 0);
    expect(runs.poll([['a', a.screen]], 3).map((r) => r.command)).toEqual(['true']);
  });
});
