import { describe, expect, it } from 'vitest';
import type { DocumentInfo, ViewportSlice } from '../bridge/records';
import { EditorDocumentProxy, type LineRecord } from './EditorDocumentProxy';
import { manualTimers, scriptedInvoke, settle } from './testInvoke';

const INFO: DocumentInfo = {
  id: 7,
  path: '/tmp/a.ts',
  language: 'TypeScript',
  lineCount: 1000,
  lineEnding: 'lf',
  readOnly: false,
  revision: 0,
  dirty: false,
};

function slice(top: number, count: number, lineCount = 1000, revision = 0): ViewportSlice {
  return {
    revision,
    top,
    lineCount,
    lines: Array.from({ length: count }, (_, i) => ({ text: `line ${top + i}`, runs: [] })),
  };
}

function setUp(info: Partial<DocumentInfo> = {}) {
  const native = scriptedInvoke();
  const timers = manualTimers();
  const proxy = new EditorDocumentProxy({ ...INFO, ...info }, native.invoke, timers);
  return { native, timers, proxy };
}

function windowOf(proxy: EditorDocumentProxy, lines: LineRecord[]) {
  proxy.windowTop = 0;
  proxy.windowLines = lines;
}

describe('EditorDocumentProxy window fetch', () => {
  it('asks for the range with twice its count beyond each end, clamped to the document', async () => {
    const { native, proxy } = setUp();
    void proxy.ensureRange(100, 30);
    expect(native.calls[0]?.args).toEqual({ id: 7, top: 40, count: 150 });
    await native.answer('editor_viewport', slice(40, 150));
    expect(proxy.windowTop).toBe(40);
    expect(proxy.lineAt(100)?.text).toBe('line 100');
    expect(proxy.lineAt(39)).toBeNull();
    expect(proxy.hasRange(100, 30)).toBe(true);
    const { native: near } = setUp({ lineCount: 50 });
    const small = new EditorDocumentProxy({ ...INFO, lineCount: 50 }, near.invoke);
    void small.ensureRange(0, 10);
    expect(near.calls[0]?.args).toEqual({ id: 7, top: 0, count: 30 });
  });

  it('runs one fetch at a time: two requests meanwhile lead to exactly one more, for the newest', async () => {
    const { native, proxy } = setUp();
    void proxy.ensureRange(0, 50);
    void proxy.ensureRange(100, 30);
    void proxy.ensureRange(200, 30);
    expect(native.calls).toHaveLength(1);
    await native.answer('editor_viewport', slice(0, 150));
    expect(native.calls).toHaveLength(2);
    expect(native.calls[1]?.args).toEqual({ id: 7, top: 140, count: 150 });
    await native.answer('editor_viewport', slice(140, 150));
    expect(native.calls).toHaveLength(2);
    expect(proxy.hasRange(200, 30)).toBe(true);
  });

  it('a failed fetch still lets the waiting request run', async () => {
    const { native, proxy } = setUp();
    void proxy.ensureRange(0, 10);
    void proxy.ensureRange(500, 10);
    await native.fail('editor_viewport', 'No open document with id 7');
    expect(native.calls).toHaveLength(2);
    expect(proxy.inFlight).not.toBeNull();
  });

  it('does nothing for a covered range or once closed, and drops replies after close', async () => {
    const { native, proxy } = setUp();
    windowOf(proxy, [{ text: 'a', runs: [] }]);
    proxy.info.lineCount = 1;
    await proxy.ensureRange(0, 40);
    expect(native.calls).toHaveLength(0);
    proxy.info.lineCount = 1000;
    void proxy.ensureRange(500, 10);
    proxy.close();
    await native.answer('editor_viewport', slice(480, 50));
    expect(proxy.lineAt(500)).toBeNull();
    expect(native.calls.map((c) => c.cmd)).toEqual(['editor_viewport', 'editor_close']);
    await proxy.ensureRange(700, 10);
    expect(native.calls).toHaveLength(2);
  });
});

describe('EditorDocumentProxy local patch', () => {
  const line = (text: string, runs: [number, number, number][] = []): LineRecord => ({
    text,
    runs,
  });

  it('typing inside a highlighted line keeps the runs before and after, shifted', () => {
    const { proxy } = setUp();
    windowOf(proxy, [
      line('const s = 1;', [
        [0, 5, 1],
        [6, 1, 0],
        [10, 1, 3],
        [11, 1, 7],
      ]),
    ]);
    proxy.patchWindow({ startLine: 0, startCh: 6, endLine: 0, endCh: 7, text: 'xyz' });
    expect(proxy.lineAt(0)).toEqual(
      line('const xyz = 1;', [
        [0, 5, 1],
        [12, 1, 3],
        [13, 1, 7],
      ]),
    );
  });

  it('a pasted multi-line text shows plain lines', () => {
    const { proxy } = setUp({ lineCount: 3 });
    windowOf(proxy, [line('ab', [[0, 2, 1]]), line('cd', [[0, 2, 2]]), line('ef')]);
    proxy.patchWindow({ startLine: 0, startCh: 1, endLine: 1, endCh: 1, text: 'X\nY😀\nZ' });
    expect(proxy.windowLines).toEqual([line('aX'), line('Y😀'), line('Zd'), line('ef')]);
  });

  it('counts code points, not UTF-16 units', () => {
    const { proxy } = setUp({ lineCount: 1 });
    windowOf(proxy, [line('😀😀ab', [[3, 1, 2]])]);
    proxy.patchWindow({ startLine: 0, startCh: 1, endLine: 0, endCh: 2, text: '' });
    expect(proxy.lineAt(0)).toEqual(line('😀ab', [[2, 1, 2]]));
  });

  it('an edit that starts above the window empties it', () => {
    const { proxy } = setUp();
    proxy.windowTop = 10;
    proxy.windowLines = [line('a'), line('b')];
    proxy.patchWindow({ startLine: 3, startCh: 0, endLine: 3, endCh: 0, text: 'x' });
    expect(proxy.windowLines).toEqual([]);
    expect(proxy.lineAt(10)).toBeNull();
  });

  it('typing on the line after a final line break patches an empty line there', () => {
    const { proxy } = setUp({ lineCount: 1 });
    windowOf(proxy, [line('a')]);
    proxy.patchWindow({ startLine: 1, startCh: 0, endLine: 1, endCh: 0, text: 'b' });
    expect(proxy.windowLines).toEqual([line('a'), line('b')]);
  });
});

describe('EditorDocumentProxy edits and re-reads', () => {
  it('sends each edit at once, in order, without waiting for replies', async () => {
    const { native, proxy } = setUp();
    const viewport = { top: 0, count: 10 };
    const edits = ['a', 'b', 'c'].map((text, i) =>
      proxy.edit({ startLine: 0, startCh: i, endLine: 0, endCh: i, text }, viewport),
    );
    expect(native.calls.map((c) => (c.args.edit as { text: string }).text)).toEqual([
      'a',
      'b',
      'c',
    ]);
    for (let i = 0; i < 3; i++)
      await native.answer('editor_apply', {
        revision: i + 1,
        line: 0,
        ch: i + 1,
        lineCount: 1000,
        dirty: true,
      });
    expect((await Promise.all(edits)).map((r) => r.revision)).toEqual([1, 2, 3]);
    expect(proxy.info).toMatchObject({ revision: 3, dirty: true });
  });

  it('re-reads the visible lines once, 60 ms after the last edit, and tells the pane', async () => {
    const { native, timers, proxy } = setUp();
    windowOf(
      proxy,
      Array.from({ length: 20 }, (_, i) => ({ text: `line ${i}`, runs: [] })),
    );
    let resynced = 0;
    proxy.setResyncHandler(() => resynced++);
    proxy.setViewportProvider(() => ({ top: 4, count: 5 }));
    const edit = { startLine: 5, startCh: 0, endLine: 5, endCh: 0, text: 'x' };
    void proxy.edit(edit, { top: 0, count: 3 });
    void proxy.edit({ ...edit, startCh: 1, endCh: 1 }, { top: 0, count: 3 });
    await native.answer('editor_apply', {
      revision: 1,
      line: 5,
      ch: 1,
      lineCount: 1000,
      dirty: true,
    });
    await native.answer('editor_apply', {
      revision: 2,
      line: 5,
      ch: 2,
      lineCount: 1000,
      dirty: true,
    });
    expect(timers.count()).toBe(1);
    timers.run();
    const read = native.pending()[0];
    expect(read?.args).toEqual({ id: 7, top: 4, count: 5 });
    const fresh = slice(4, 5, 1000, 2);
    fresh.lines[1] = { text: 'xxline 5', runs: [[0, 2, 9]] };
    await native.answer('editor_viewport', fresh);
    expect(proxy.lineAt(5)).toEqual({ text: 'xxline 5', runs: [[0, 2, 9]] });
    expect(proxy.lineAt(19)?.text).toBe('line 19');
    expect(resynced).toBe(1);
  });

  it('a re-read that finds the window already right does not ask for a redraw', async () => {
    const { native, timers, proxy } = setUp({ lineCount: 2 });
    windowOf(proxy, [
      { text: 'a', runs: [] },
      { text: 'b', runs: [] },
    ]);
    let resynced = 0;
    proxy.setResyncHandler(() => resynced++);
    void proxy.edit(
      { startLine: 0, startCh: 1, endLine: 0, endCh: 1, text: 'x' },
      { top: 0, count: 2 },
    );
    await native.answer('editor_apply', { revision: 1, line: 0, ch: 2, lineCount: 2, dirty: true });
    timers.run();
    await native.answer('editor_viewport', {
      revision: 1,
      top: 0,
      lineCount: 2,
      lines: [
        { text: 'ax', runs: [] },
        { text: 'b', runs: [] },
      ],
    });
    expect(resynced).toBe(0);
  });

  it('a re-read reply that lies outside the window becomes the whole window', async () => {
    const { native, proxy } = setUp();
    windowOf(proxy, [{ text: 'a', runs: [] }]);
    void proxy.resyncVisible(300, 4);
    await native.answer('editor_viewport', slice(300, 4));
    expect(proxy.windowTop).toBe(300);
    expect(proxy.windowLines).toHaveLength(4);
  });

  it('a window reply read before a newer local patch does not undo that patch', async () => {
    const { native, proxy } = setUp({ lineCount: 1 });
    windowOf(proxy, [{ text: 'ab', runs: [] }]);
    void proxy.resyncVisible(0, 1);
    void proxy.edit(
      { startLine: 0, startCh: 2, endLine: 0, endCh: 2, text: 'c' },
      { top: 0, count: 1 },
    );
    await native.answer('editor_viewport', {
      revision: 1,
      top: 0,
      lineCount: 1,
      lines: [{ text: 'ab', runs: [] }],
    });
    expect(proxy.lineAt(0)?.text).toBe('abc');
  });

  it('an undo reply of null leaves the window; a result replaces it by a fresh fetch', async () => {
    const { native, proxy } = setUp();
    windowOf(proxy, [{ text: 'kept', runs: [] }]);
    const none = proxy.undo({ top: 0, count: 5 });
    await native.answer('editor_undo', null);
    expect(await none).toBeNull();
    expect(proxy.lineAt(0)?.text).toBe('kept');
    const undone = proxy.undo({ top: 0, count: 5 });
    await native.answer('editor_undo', {
      revision: 4,
      line: 0,
      ch: 0,
      lineCount: 999,
      dirty: true,
    });
    expect(proxy.windowLines).toEqual([]);
    expect(native.pending()[0]?.args).toEqual({ id: 7, top: 0, count: 5 });
    await native.answer('editor_viewport', slice(0, 5, 999, 4));
    expect((await undone)?.revision).toBe(4);
    expect(proxy.lineAt(0)?.text).toBe('line 0');
    expect(proxy.lineCount).toBe(999);
  });

  it('a failed edit propagates; the patched window stays until the re-read it schedules', async () => {
    const { native, timers, proxy } = setUp({ lineCount: 1 });
    windowOf(proxy, [{ text: 'ab', runs: [] }]);
    const sent = proxy.edit(
      { startLine: 0, startCh: 0, endLine: 0, endCh: 0, text: 'x' },
      { top: 0, count: 1 },
    );
    const outcome = sent.catch((error: unknown) => error);
    await native.fail('editor_apply', '/tmp/a.ts is read-only');
    expect(await outcome).toBe('/tmp/a.ts is read-only');
    expect(proxy.lineAt(0)?.text).toBe('xab');
    timers.run();
    await native.answer('editor_viewport', {
      revision: 0,
      top: 0,
      lineCount: 1,
      lines: [{ text: 'ab', runs: [] }],
    });
    expect(proxy.lineAt(0)?.text).toBe('ab');
  });

  it('save sends overwrite only when asked, and copies dirty and revision', async () => {
    const { native, proxy } = setUp({ dirty: true, revision: 3 });
    const saved = proxy.save();
    expect(native.calls[0]?.args).toEqual({ id: 7 });
    await native.answer('editor_save', { ...INFO, dirty: false, revision: 3 });
    await saved;
    expect(proxy.dirty).toBe(false);
    void proxy.save(true);
    expect(native.calls[1]?.args).toEqual({ id: 7, overwrite: true });
  });

  it('changedOnDisk counts a failure as false; close is sent once and cancels the re-read', async () => {
    const { native, timers, proxy } = setUp();
    const changed = proxy.changedOnDisk();
    await native.fail('editor_changed_on_disk', 'No open document with id 7');
    expect(await changed).toBe(false);
    proxy.scheduleResync({ top: 0, count: 1 });
    proxy.close();
    proxy.close();
    expect(timers.count()).toBe(0);
    expect(native.calls.filter((c) => c.cmd === 'editor_close')).toHaveLength(1);
    expect(await proxy.textRange(0, 0, 1, 0)).toBe('');
    expect(await proxy.changedOnDisk()).toBe(false);
    await settle();
  });
});
