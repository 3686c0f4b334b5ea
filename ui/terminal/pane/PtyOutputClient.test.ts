import { describe, expect, it } from 'vitest';
import {
  BIG_CHUNK_BYTES,
  FLOOD_LINGER_MS,
  HELD_CLUSTER_SETTLE_MS,
  INTERRUPT_WINDOW_MS,
  QUEUE_HIGH_WATER_BYTES,
} from './OutputPacer';
import {
  ANSWER_QUIET_MS,
  MAX_FLOOD_ANSWER_BYTES,
  MAX_WAITING_REPLY_BYTES,
  PtyOutputClient,
  RESIZE_PAUSE_MS,
  type PtyExit,
} from './PtyOutputClient';
import { fakePtyBridge, settle } from './testDoubles';

const bytes = (length: number, fill = 0x61) => new Uint8Array(length).fill(fill);
const utf8 = (text: string) => new TextEncoder().encode(text);

type Bridge = ReturnType<typeof fakePtyBridge>;
/** The texts of the `write_pty` calls so far, from the `from`th on. */
const writtenTexts = (bridge: Bridge, from = 0) =>
  bridge
    .sent('write_pty')
    .slice(from)
    .map((args) => new TextDecoder().decode(args.data as Uint8Array));
/** Runs the fake scheduler's tasks until none is left. */
function drain(bridge: Bridge): void {
  while (bridge.scheduler.pendingTasks > 0) bridge.scheduler.runTasks();
}

/** A started client whose parse costs `msPerKiB` of the fake clock; flushes are recorded as piece lengths. */
async function started(msPerKiB = 0) {
  const bridge = fakePtyBridge();
  const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
  const flushes: number[][] = [];
  let pieces: number[] = [];
  const activity: number[] = [];
  client.setRawOutputCallback((piece) => {
    pieces.push(piece.length);
    bridge.scheduler.time += (piece.length / 1024) * msPerKiB;
  });
  client.setRenderCallback(() => {
    flushes.push(pieces);
    pieces = [];
  });
  client.setActivityCallback(() => activity.push(flushes.length));
  client.start();
  await bridge.answerCreate('s1');
  return { bridge, client, flushes, activity, channel: bridge.channel() };
}

describe('output pacing', () => {
  it.each([
    // A page that parses 1 KiB per ms reaches the time budget with the minimum: 8 KiB a task.
    {
      name: 'slow page, one big message',
      msPerKiB: 1,
      messages: [20000],
      flushes: [[8192], [8192], [3616]],
    },
    {
      name: 'slow page, a flush spans chunks',
      msPerKiB: 1,
      messages: [9000, 5000, 5000],
      flushes: [[8192], [808, 5000, 2384], [2616]],
    },
    // A fast page keeps going while the budget lasts: a flood is not capped at 8 KiB a task.
    { name: 'fast page', msPerKiB: 0.01, messages: [20000], flushes: [[8192, 11808]] },
    {
      name: 'medium page',
      msPerKiB: 0.25,
      messages: [65536],
      flushes: [
        [8192, 16384, 16384],
        [8192, 16384],
      ],
    },
  ])('$name', async ({ msPerKiB, messages, flushes: expected }) => {
    const { bridge, channel, flushes } = await started(msPerKiB);
    for (const length of messages) channel.output(bytes(length));
    drain(bridge);
    expect(flushes).toEqual(expected);
  });

  it('hands a whole queued chunk on without copying it and parses everything in order', async () => {
    const { client, channel, bridge } = await started();
    const seen: Uint8Array[] = [];
    client.setRawOutputCallback((piece) => seen.push(piece));
    const first = utf8('hello ');
    channel.output(first);
    channel.output(utf8('world'));
    bridge.scheduler.runTasks();
    expect(seen[0]).toBe(first);
    expect(client.screen.getVisibleRowText(0)).toBe('hello world');
  });

  it('parses an echo as it comes and a batch in a task of its own, never waiting for a display frame', async () => {
    const { bridge, channel, flushes } = await started();
    channel.output(bytes(10));
    expect(flushes).toEqual([[10]]);
    expect(bridge.scheduler.pendingTasks).toBe(0);
    // Bulk output: what follows it joins its queue, one task for the batch.
    channel.output(bytes(8192));
    channel.output(bytes(20));
    expect(flushes).toHaveLength(1);
    expect(bridge.scheduler.pendingFrames).toBe(0);
    expect(bridge.scheduler.pendingTasks).toBe(1);
    bridge.scheduler.runTasks();
    expect(flushes).toEqual([[10], [8192, 20]]);
    expect(bridge.scheduler.pendingTasks).toBe(0);
    // Short output while that flood lingers still queues; once it is over, it is parsed at once.
    channel.output(bytes(30));
    expect(flushes).toHaveLength(2);
    bridge.scheduler.runTasks();
    bridge.scheduler.advance(FLOOD_LINGER_MS);
    channel.output(bytes(40));
    expect(flushes).toEqual([[10], [8192, 20], [30], [40]]);
  });

  it('ignores empty output without counting it as activity', async () => {
    const { bridge, channel, flushes, activity } = await started();
    channel.output([]);
    bridge.scheduler.runTasks();
    bridge.scheduler.advance(100);
    expect(flushes).toEqual([]);
    expect(activity).toEqual([]);
    channel.output([0x41, 0x42]);
    bridge.scheduler.runTasks();
    expect(activity).toEqual([0]);
  });

  it('pauses the channel when the queue passes its high-water mark and reads again once drained', async () => {
    const { bridge, channel } = await started(1);
    const chunk = 65536;
    for (let sent = 0; sent <= QUEUE_HIGH_WATER_BYTES; sent += chunk) channel.output(bytes(chunk));
    expect(channel.log).toEqual(['pause']);
    while (bridge.scheduler.pendingTasks > 0 && channel.paused) bridge.scheduler.runTasks();
    expect(channel.log).toEqual(['pause', 'resume']);
  });

  it('counts as a flood while bulk output keeps coming, even when the parser has caught up', async () => {
    const { bridge, channel, client } = await started();
    channel.output(utf8('a')); // an echo is no flood
    bridge.scheduler.runTasks();
    expect(client.flooding).toBe(false);
    channel.output(bytes(16384));
    expect(client.flooding).toBe(true);
    bridge.scheduler.runTasks();
    expect(client.backlogBytes).toBe(0);
    expect(client.flooding).toBe(true);
    bridge.scheduler.advance(FLOOD_LINGER_MS);
    expect(client.flooding).toBe(false);
    channel.output(bytes(16384));
    client.interruptOutputBacklog(); // Ctrl+C: the prompt that follows is drawn at once
    expect(client.flooding).toBe(false);
  });

  it('writes out a cluster the parser held at the end of the output once nothing follows', async () => {
    const { bridge, channel, client } = await started();
    channel.output(utf8('$ \u{1F600}'));
    bridge.scheduler.runTasks();
    // The parser keeps an emoji back in case a joiner or modifier follows.
    expect(client.screen.getVisibleRowText(0)).toBe('$');
    bridge.scheduler.advance(HELD_CLUSTER_SETTLE_MS);
    expect(client.screen.getVisibleRowText(0)).toBe('$ \u{1F600}');
  });

  it('keeps a cluster whole when its second half arrives before the settle time', async () => {
    const { bridge, channel, client } = await started();
    channel.output(utf8('\u{1F468}'));
    bridge.scheduler.runTasks();
    channel.output(utf8('\u200D\u{1F469}'));
    bridge.scheduler.runTasks();
    bridge.scheduler.advance(HELD_CLUSTER_SETTLE_MS);
    expect(client.screen.getVisibleRowText(0)).toBe('\u{1F468}\u200D\u{1F469}');
  });
});

describe('interrupt', () => {
  it('drops the queue and bulk output for a moment, keeps short output and then takes bulk again', async () => {
    const { bridge, channel, client, flushes } = await started();
    channel.output(bytes(30000, 0x79));
    client.interruptOutputBacklog();
    bridge.scheduler.runTasks();
    expect(flushes).toEqual([]);
    expect(client.backlogBytes).toBe(0);

    channel.output(bytes(8192)); // the flood still in flight
    channel.output(utf8('^C\r\n$ ')); // the new prompt
    bridge.scheduler.runTasks();
    expect(flushes).toEqual([[6]]);
    expect(client.screen.getVisibleRowText(1)).toBe('$');

    bridge.scheduler.advance(INTERRUPT_WINDOW_MS);
    channel.output(bytes(8192));
    bridge.scheduler.runTasks();
    expect(flushes).toEqual([[6], [8192]]);
  });

  it('lets a paused channel go again, since the queue it waited on is gone', async () => {
    const { channel, client } = await started(1);
    for (let sent = 0; sent <= QUEUE_HIGH_WATER_BYTES; sent += 65536) channel.output(bytes(65536));
    client.interruptOutputBacklog();
    expect(channel.log).toEqual(['pause', 'resume']);
  });
});

describe('giving output back', () => {
  // Each case: what is done with lent messages, and what the client must do with them.
  it.each<[string, (c: Awaited<ReturnType<typeof started>>) => void]>([
    ['a short one parsed as it comes', ({ channel }) => void channel.outputLent(utf8('ok'))],
    ['an empty one', ({ channel }) => void channel.outputLent(new Uint8Array(0))],
    [
      'a queued one dropped by Ctrl+C, and bulk that comes in the moment after',
      ({ channel, client }) => {
        channel.outputLent(bytes(30000));
        client.interruptOutputBacklog();
        channel.outputLent(bytes(BIG_CHUNK_BYTES));
      },
    ],
    [
      'a queued one dropped at teardown, and one that comes after it',
      ({ channel, client }) => {
        channel.outputLent(bytes(30000));
        client.teardown();
        channel.outputLent(bytes(10));
      },
    ],
  ])('gives back exactly once: %s', async (_, act) => {
    const client = await started(1);
    const given: { calls: number }[] = [];
    const outputLent = client.channel.outputLent.bind(client.channel);
    client.channel.outputLent = (data, onDone) => {
      const entry = outputLent(data, onDone);
      given.push(entry);
      return entry;
    };
    act(client);
    drain(client.bridge);
    expect(given.length).toBeGreaterThan(0);
    expect(given.map((entry) => entry.calls)).toEqual(given.map(() => 1));
  });

  it('gives a message back only after every byte of it went to the listener and the parser', async () => {
    const { bridge, client, channel } = await started(1);
    const log: string[] = [];
    client.setRawOutputCallback((piece) => {
      log.push(`raw ${piece.length}`);
      bridge.scheduler.time += piece.length / 1024;
    });
    // 20000 bytes at 1 ms per KiB: three tasks of at least 8 KiB each.
    channel.outputLent(bytes(20000, 0x78), () => log.push('done 1'));
    channel.outputLent(utf8('\r\nend'), () => log.push('done 2'));
    bridge.scheduler.runTasks();
    expect(log).toEqual(['raw 8192']);
    drain(bridge);
    expect(log).toEqual(['raw 8192', 'raw 8192', 'raw 3616', 'done 1', 'raw 5', 'done 2']);
    expect(client.screen.getVisibleRowText(client.screen.cursor.row)).toBe('end');
  });

  it('gives back once when the listener ends the session in the middle of a message', async () => {
    const { bridge, client, channel } = await started(1);
    let pieces = 0;
    client.setRawOutputCallback(() => {
      if (++pieces === 2) client.teardown();
    });
    const whole = channel.outputLent(bytes(16384));
    const split = channel.outputLent(bytes(20000));
    drain(bridge);
    expect([whole.calls, split.calls]).toEqual([1, 1]);
  });
});

describe('resize', () => {
  it('resizes the screen at once and the session once after a pause, by rows and columns only', async () => {
    const { bridge, client } = await started();
    client.resizePty(30, 100, 800, 600);
    bridge.scheduler.advance(100);
    client.resizePty(31, 101, 808, 620);
    bridge.scheduler.advance(100);
    client.resizePty(32, 102, 816, 640);
    expect([client.screen.rows, client.screen.cols]).toEqual([32, 102]);
    bridge.scheduler.advance(RESIZE_PAUSE_MS - 1);
    expect(bridge.sent('resize_pty')).toEqual([]);
    bridge.scheduler.advance(1);
    expect(bridge.sent('resize_pty')).toEqual([
      { sessionId: 's1', rows: 32, cols: 102, pixelWidth: 816, pixelHeight: 640 },
    ]);
    client.resizePty(32, 102, 900, 700); // pixels only
    bridge.scheduler.advance(RESIZE_PAUSE_MS);
    expect(bridge.sent('resize_pty')).toHaveLength(1);
  });

  it('sends the first size even when it equals the size the session was created with', async () => {
    const { bridge, client } = await started();
    client.resizePty(24, 80);
    bridge.scheduler.advance(RESIZE_PAUSE_MS);
    expect(bridge.sent('resize_pty')).toEqual([
      { sessionId: 's1', rows: 24, cols: 80, pixelWidth: 0, pixelHeight: 0 },
    ]);
  });

  it.each([
    {
      name: 'the pause ends before the id arrives',
      waitBeforeAnswer: RESIZE_PAUSE_MS,
      waitAfter: 0,
    },
    { name: 'the id arrives during the pause', waitBeforeAnswer: 100, waitAfter: RESIZE_PAUSE_MS },
  ])('keeps a size chosen before create_pty answered and sends it once ($name)', async (c) => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    client.resizePty(40, 120, 960, 800);
    bridge.scheduler.advance(c.waitBeforeAnswer);
    expect(bridge.sent('resize_pty')).toEqual([]);
    await bridge.answerCreate('s1');
    bridge.scheduler.advance(c.waitAfter);
    expect(bridge.sent('resize_pty')).toEqual([
      { sessionId: 's1', rows: 40, cols: 120, pixelWidth: 960, pixelHeight: 800 },
    ]);
    expect(bridge.calls[0]?.[1]).toMatchObject({ rows: 24, cols: 80, commandDurationThreshold: 2 });
  });

  it('shows a failed resize and does not retry it', async () => {
    const { bridge, client } = await started();
    bridge.answers.set('resize_pty', () => Promise.reject('Session not found: s1'));
    client.resizePty(30, 90);
    bridge.scheduler.advance(RESIZE_PAUSE_MS);
    await settle();
    expect(client.error).toBe('Failed to resize terminal session.');
    bridge.scheduler.advance(RESIZE_PAUSE_MS * 4);
    expect(bridge.sent('resize_pty')).toHaveLength(1);
  });
});

describe('lifecycle', () => {
  it('closes a session whose create_pty answer arrives after the pane went away', async () => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    client.writeToPty(utf8('ls\r')); // before the id: dropped
    client.teardown();
    await bridge.answerCreate('late');
    expect(bridge.sent('close_pty')).toEqual([{ sessionId: 'late' }]);
    expect(client.sessionIdRef.current).toBeNull();
    expect(bridge.sent('write_pty')).toEqual([]);
  });

  it('closes its session on teardown, lets a paused stream go, and ignores output afterwards', async () => {
    const { bridge, client, channel, flushes } = await started(1);
    for (let sent = 0; sent <= QUEUE_HIGH_WATER_BYTES; sent += 65536) channel.output(bytes(65536));
    client.teardown();
    expect(channel.paused).toBe(false);
    expect(bridge.sent('close_pty')).toEqual([{ sessionId: 's1' }]);
    channel.output(bytes(10));
    bridge.scheduler.runTasks();
    bridge.scheduler.advance(100);
    expect(flushes).toEqual([]);
    client.interruptOutputBacklog(); // a no-op now
  });

  it('starts a new session on the same screen after a teardown', async () => {
    const { bridge, client } = await started();
    client.teardown();
    client.start();
    await bridge.answerCreate('s2');
    client.writeToPty(utf8('x'));
    expect(bridge.sent('write_pty')).toEqual([{ sessionId: 's2', data: utf8('x') }]);
    expect(bridge.sent('close_pty')).toEqual([{ sessionId: 's1' }]);
  });

  it.each([
    {
      name: 'success',
      message: { exited: true, code: 0, signal: null, success: true },
      exit: { code: 0, signal: undefined, clean: true },
    },
    {
      name: 'no success flag',
      message: { exited: true, code: 3 },
      exit: { code: 3, signal: undefined, clean: true },
    },
    {
      name: 'a signal',
      message: { exited: true, code: null, signal: 'Killed', success: false },
      exit: { code: undefined, signal: 'Killed', clean: false },
    },
  ])(
    'reports the end ($name) after one flush of what is queued; the rest drains later',
    async (c) => {
      const { bridge, client, channel, flushes } = await started(1);
      const exits: [PtyExit, number][] = [];
      client.setOnExit((exit) => exits.push([exit, flushes.length]));
      channel.output(bytes(30000));
      channel.onmessage(c.message);
      expect(exits).toEqual([[c.exit, 1]]);
      drain(bridge);
      expect(flushes.flat().reduce((a, b) => a + b, 0)).toBe(30000);
    },
  );
});

describe('writes and failures', () => {
  it('sends keys, answers and folders with the session id', async () => {
    const folders: string[] = [];
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient(
      { rows: 24, cols: 80, cwd: '/tmp', onCwdChange: (cwd) => folders.push(cwd) },
      bridge.deps,
    );
    client.start();
    await bridge.answerCreate('s1');
    expect(bridge.calls[0]?.[1]).toMatchObject({ cwd: '/tmp' });
    client.writeToPty(utf8('a'));
    client.parser.process(utf8('\x1b[6n\x1b]7;file://host/home/me\x07'));
    expect(writtenTexts(bridge)).toEqual(['a', '\x1b[1;1R']);
    expect(folders).toEqual(['/home/me']);
    expect(bridge.sent('update_session_cwd')).toEqual([{ sessionId: 's1', cwd: '/home/me' }]);
  });

  // Regression: every answer to a terminal query was its own write_pty, so `cat` of a file of
  // ESC [ 6 n queries queued millions of calls on both sides and grew both processes by
  // hundreds of megabytes.
  it('merges the answers to a flood of queries into few write_pty calls, in order', async () => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    await bridge.answerCreate('s1');
    let release: () => void = () => {};
    bridge.answers.set(
      'write_pty',
      () => new Promise<null>((done) => (release = () => done(null))),
    );
    let queries = '';
    let expected = '';
    for (let i = 0; i < 2000; i++) {
      const row = (i % 24) + 1;
      const col = (i % 80) + 1;
      queries += `\x1b[${row};${col}H\x1b[6n`;
      expected += `\x1b[${row};${col}R`;
    }
    client.parser.process(utf8(queries));
    client.writeToPty(utf8('k')); // a key typed meanwhile goes out after the waiting answers
    expect(bridge.sent('write_pty')).toHaveLength(1);
    release();
    await settle();
    release();
    await settle();
    const sent = writtenTexts(bridge);
    expect(sent).toHaveLength(2);
    expect(sent.join('')).toBe(expected + 'k');
    client.teardown();
  });

  // Regression: after a flood of ESC [ 6 n from a program that did not read, the answers waiting
  // went out ahead of Ctrl+C and of every key typed after it; the shell read them all as keys
  // and the prompt stayed unusable for minutes.
  it('Ctrl+C drops the waiting answers and sends the keys that waited behind them at once', async () => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    await bridge.answerCreate('s1');
    let release: () => void = () => {};
    bridge.answers.set(
      'write_pty',
      () => new Promise<null>((done) => (release = () => done(null))),
    );
    client.parser.process(utf8('\x1b[6n'.repeat(1000)));
    client.writeToPty(utf8('k'));
    client.interruptOutputBacklog();
    client.writeToPty(utf8('\x03'));
    client.writeToPty(utf8('echo ok\r'));
    const decoded = () => writtenTexts(bridge);
    expect(decoded()).toEqual(['\x1b[1;1R', 'k', '\x03', 'echo ok\r']);
    release();
    await settle();
    expect(decoded()).toHaveLength(4);
    client.teardown();
  });

  // Regression: past the waiting limit the answers went on streaming out as the flood was
  // parsed, so the shell that followed the program read seconds of them as keys.
  it('after the waiting limit overflows, answers wait for the flood to end', async () => {
    const { bridge, client, channel } = await started();
    let release: () => void = () => {};
    bridge.answers.set(
      'write_pty',
      () => new Promise<null>((done) => (release = () => done(null))),
    );
    const answer = '\x1b[1;1R'.length;
    channel.output(utf8('\x1b[6n'.repeat(Math.ceil(MAX_WAITING_REPLY_BYTES / answer) + 100)));
    drain(bridge);
    expect(client.backlogBytes).toBe(0);
    release();
    await settle();
    // Nothing of the overflowed answers follows the one that was on its way.
    expect(bridge.sent('write_pty')).toHaveLength(1);
    client.writeToPty(utf8('k')); // keys are not held
    client.parser.process(utf8('\x1b[6n')); // still inside the flood: dropped
    expect(bridge.sent('write_pty')).toHaveLength(2);
    // The output has stopped, but a query came a moment ago: still the flood's tail.
    bridge.scheduler.time += FLOOD_LINGER_MS;
    client.parser.process(utf8('\x1b[6n'));
    expect(bridge.sent('write_pty')).toHaveLength(2);
    bridge.scheduler.time += ANSWER_QUIET_MS;
    client.parser.process(utf8('\x1b[6n'));
    const sent = writtenTexts(bridge);
    expect(sent.slice(1)).toEqual(['k', '\x1b[1;1R']);
    client.teardown();
  });

  // Regression: Ctrl+C in the middle of a flood dropped the waiting answers, but the rest of the
  // flood, parsed in small pieces after it, was answered again; the shell's new prompt filled
  // with "2R2R2R" and took no command.
  it('after Ctrl+C in a flood of queries, the tail of the flood is not answered', async () => {
    const { bridge, client, channel } = await started();
    const pending: (() => void)[] = [];
    const release = () => pending.splice(0).forEach((done) => done());
    bridge.answers.set(
      'write_pty',
      () => new Promise<null>((done) => pending.push(() => done(null))),
    );
    channel.output(utf8('\x1b[6n'.repeat(100)));
    drain(bridge);
    client.interruptOutputBacklog();
    client.writeToPty(utf8('\x03'));
    release();
    await settle();
    const decoded = () => writtenTexts(bridge);
    expect(decoded()).toEqual(['\x1b[1;1R', '\x03']);
    // What was on its way arrives in pieces too small to count as bulk, over half a second.
    for (let piece = 0; piece < 10; piece++) {
      bridge.scheduler.time += 50;
      channel.output(utf8('\x1b[6n'.repeat(20)));
      drain(bridge);
    }
    channel.output(utf8('$ '));
    drain(bridge);
    client.writeToPty(utf8('echo ok\r'));
    release();
    await settle();
    expect(decoded().slice(2)).toEqual(['echo ok\r']);
    // A program that asks once the flood is over is answered.
    bridge.scheduler.time += ANSWER_QUIET_MS;
    channel.output(utf8('\x1b[6n'));
    drain(bridge);
    expect(decoded().slice(3)).toEqual(['\x1b[1;3R']);
    client.teardown();
  });

  // Regression: when every answer of a flood had been written by the time Ctrl+C came (a page
  // that kept up with its writes), nothing was waiting, so nothing was held, and the rest of the
  // flood was answered into the shell's new prompt.
  it('after Ctrl+C in a flood of queries whose answers were all written, the tail is not answered', async () => {
    const { bridge, client, channel } = await started();
    channel.output(utf8('\x1b[6n'.repeat(BIG_CHUNK_BYTES / 4)));
    drain(bridge);
    await settle();
    const written = bridge.sent('write_pty').length;
    expect(written).toBeGreaterThan(0);
    client.interruptOutputBacklog();
    client.writeToPty(utf8('\x03'));
    for (let piece = 0; piece < 10; piece++) {
      bridge.scheduler.time += 50;
      channel.output(utf8('\x1b[6n'.repeat(20)));
      drain(bridge);
      await settle();
    }
    const decoded = writtenTexts(bridge, written);
    expect(decoded).toEqual(['\x03']);
    client.teardown();
  });

  // One answer on its way is no flood: Ctrl+C then holds nothing back.
  it('after Ctrl+C with no answers waiting, the next query is answered at once', async () => {
    const { bridge, client, channel } = await started();
    channel.output(utf8('\x1b[6n'));
    drain(bridge);
    client.interruptOutputBacklog();
    await settle();
    channel.output(utf8('\x1b[6n'));
    drain(bridge);
    await settle();
    expect(bridge.sent('write_pty')).toHaveLength(2);
    client.teardown();
  });

  // Regression: when every write was done before the next answer came, nothing ever waited, so
  // nothing was held: the answers to the flood's tail, parsed after the program had ended, went
  // to the shell as keys and filled its prompt with "RRRR…" (screens of it, once in a few runs).
  it('a flood that asks more than its limit is not answered further, even with every write done', async () => {
    const { bridge, client, channel } = await started();
    const answer = '\x1b[1;1R'.length;
    const chunk = utf8('\x1b[6n'.repeat(BIG_CHUNK_BYTES / 4));
    const chunks = Math.ceil(MAX_FLOOD_ANSWER_BYTES / answer / (BIG_CHUNK_BYTES / 4)) + 3;
    for (let i = 0; i < chunks; i++) {
      channel.output(chunk);
      drain(bridge);
      await settle(); // every answer so far is written
      bridge.scheduler.time += 10;
    }
    const writtenBytes = () =>
      bridge.sent('write_pty').reduce((total, args) => total + (args.data as Uint8Array).length, 0);
    expect(writtenBytes()).toBeLessThanOrEqual(MAX_FLOOD_ANSWER_BYTES);
    expect(writtenBytes()).toBeGreaterThan(MAX_FLOOD_ANSWER_BYTES - BIG_CHUNK_BYTES * 2);
    const afterFlood = bridge.sent('write_pty').length;
    expect(
      bridge.diagnostics.filter(
        ([, , text]) => text === 'Dropped terminal answers: a flood of queries',
      ),
    ).toHaveLength(1);
    // Keys still go out; a query after a quiet moment is answered again.
    client.writeToPty(utf8('k'));
    bridge.scheduler.time += FLOOD_LINGER_MS + ANSWER_QUIET_MS;
    channel.output(utf8('\x1b[6n'));
    drain(bridge);
    await settle();
    const decoded = writtenTexts(bridge, afterFlood);
    expect(decoded).toEqual(['k', '\x1b[1;1R']);
    client.teardown();
  });

  it('drops answers past the waiting limit and says so once', async () => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    await bridge.answerCreate('s1');
    bridge.answers.set('write_pty', () => new Promise<null>(() => {}));
    const answer = '\x1b[1;1R'.length;
    const count = Math.ceil(MAX_WAITING_REPLY_BYTES / answer) + 100;
    client.parser.process(utf8('\x1b[6n'.repeat(count)));
    expect(bridge.sent('write_pty')).toHaveLength(1);
    expect(
      bridge.diagnostics.filter(
        ([, , text]) => text === 'Dropped terminal answers: too many waiting',
      ),
    ).toHaveLength(1);
    client.teardown();
  });

  it('shows why when there is no stream to start a session on', () => {
    const bridge = fakePtyBridge();
    bridge.deps.createChannel = () => {
      throw new Error('not running inside pendra: the native bridge is missing');
    };
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    expect(client.error).toBe('not running inside pendra: the native bridge is missing');
    expect(bridge.calls).toEqual([]);
    client.teardown();
  });

  it('shows each failure as its call says and writes a diagnostics entry', async () => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    await bridge.failCreate('no shell');
    expect(client.error).toBe('Failed to start terminal session.');
    client.teardown();
    client.start();
    await bridge.failCreate(new Error('pty exhausted'));
    expect(client.error).toBe('pty exhausted');
    client.clearError();
    client.teardown();
    client.start();
    await bridge.answerCreate('s3');

    bridge.answers.set('write_pty', () => Promise.reject('Session not found: s3'));
    bridge.answers.set('update_session_cwd', () => Promise.reject('gone'));
    client.writeToPty(utf8('a'));
    await settle();
    expect(client.error).toBe('Failed to write to terminal session.');
    client.parser.process(utf8('\x1b[5n')); // a status answer: its own failure text shows
    await settle();
    expect(client.error).toBe('Session not found: s3');
    client.parser.process(utf8('\x1b]7;file:///srv\x07'));
    await settle();
    expect(client.error).toBe('Session not found: s3');
    expect(bridge.diagnostics).toEqual([
      ['error', 'pty', 'Failed to create PTY session'],
      ['error', 'pty', 'Failed to create PTY session'],
      ['error', 'pty', 'Failed to write PTY input'],
      ['error', 'pty', 'Failed to write PTY response'],
      ['warn', 'pty', 'Failed to update PTY cwd'],
    ]);
  });
});

describe('a session that could not start', () => {
  // The pane clears the session error once it has built a renderer. Fonts load first, so a
  // create_pty failure often came before that and its banner vanished: an empty pane, no word why.
  it('keeps its reason when the pane clears errors, until a session starts', async () => {
    const bridge = fakePtyBridge();
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    await bridge.failCreate(new Error('invalid args: commandDurationThreshold: expected f64'));
    client.clearError();
    expect(client.error).toBe('invalid args: commandDurationThreshold: expected f64');
    client.teardown();
    client.start();
    await bridge.answerCreate('s2');
    expect(client.error).toBeNull();
    bridge.answers.set('write_pty', () => Promise.reject('Session not found: s2'));
    client.writeToPty(utf8('a'));
    await settle();
    client.clearError(); // a failure of a running session is cleared
    expect(client.error).toBeNull();
  });

  // A `commandDurationThreshold` that is not a number made create_pty refuse to start a shell.
  it.each<[string, unknown, number | null]>([
    ['a number', 0.5, 0.5],
    ['text', 'x', null],
    ['null', null, null],
    ['not a number', Number.NaN, null],
    ['infinity', Number.POSITIVE_INFINITY, null],
  ])('hands create_pty a threshold given as %s as a number or null', (_name, given, sent) => {
    const bridge = fakePtyBridge();
    bridge.deps.commandDurationThreshold = () => given as number;
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, bridge.deps);
    client.start();
    expect(bridge.sent('create_pty')[0]?.commandDurationThreshold).toBe(sent);
    client.teardown();
  });
});

describe('scrollback setting', () => {
  it.each([
    [200, 1000],
    [20000, 20000],
    [500000, 100000],
    [Number.NaN, 1000],
  ])('%d lines keep %d rows', (lines, kept) => {
    const client = new PtyOutputClient({ rows: 24, cols: 80 }, fakePtyBridge().deps);
    client.setScrollbackLimit(lines);
    expect(client.screen.maxScrollback).toBe(kept);
  });
});
