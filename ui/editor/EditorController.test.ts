import { describe, expect, it } from 'vitest';
import type { Edit } from '../bridge/records';
import { BUILT_IN_THEMES } from '../settings/themes';
import type { RendererView } from '../terminal/render/RendererView';
import {
  EditorController,
  fileNameOf,
  normalizePastedText,
  type EditorUiState,
} from './EditorController';
import type { EditorKeyEvent } from './editorKeys';
import { manualScheduler } from './testScheduler';
import { scriptedInvoke, settle } from './testInvoke';

function press(key: string, mods: Partial<EditorKeyEvent> = {}): EditorKeyEvent {
  return { key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

const PATH = '/home/u/project/notes.txt';

async function openEditor(lines: string[], options: { readOnly?: boolean } = {}) {
  const native = scriptedInvoke();
  const scheduler = manualScheduler();
  const ui: EditorUiState[] = [];
  const clipboard = {
    written: [] as string[],
    next: null as null | ((onText: (text: string) => void, onFail: () => void) => void),
    writeText(text: string) {
      clipboard.written.push(text);
    },
    requestText(onText: (text: string) => void, onFail: () => void) {
      clipboard.next?.(onText, onFail);
    },
  };
  const dirty: boolean[] = [];
  const titles: string[] = [];
  const controller = new EditorController({
    scheduler,
    logDiagnostic: () => {},
    clipboard,
    theme: BUILT_IN_THEMES.pendra,
    onUiChange: (state) => ui.push(state),
    invoke: native.invoke,
  });
  controller.callbacks = {
    onDirtyChange: (d) => dirty.push(d),
    onTitleChange: (t) => titles.push(t),
  };
  const opened = controller.open(PATH);
  await native.answer('editor_open', {
    id: 3,
    path: PATH,
    language: 'Plain Text',
    lineCount: lines.length,
    lineEnding: 'lf',
    readOnly: options.readOnly ?? false,
    revision: 0,
    dirty: false,
  });
  const request = native.pending()[0];
  await native.answer('editor_viewport', {
    revision: 0,
    top: 0,
    lineCount: lines.length,
    lines: lines.map((text) => ({ text, runs: [] })),
  });
  await opened;
  expect(request?.cmd).toBe('editor_viewport');
  const edits = () =>
    native.calls.filter((c) => c.cmd === 'editor_apply').map((c) => c.args.edit as Edit);
  const model = controller.model!;
  return { native, scheduler, ui, controller, clipboard, dirty, titles, edits, model };
}

const reply = (line: number, ch: number, lineCount: number, revision = 1) => ({
  revision,
  line,
  ch,
  lineCount,
  dirty: true,
});

describe('EditorController', () => {
  it('opens: loaded, clean, titled with the file name, status row filled', async () => {
    const { controller, dirty, titles, model } = await openEditor(['hello', 'world']);
    expect(controller.state.loaded).toBe(true);
    expect(dirty).toEqual([false]);
    expect(titles).toEqual(['notes.txt']);
    expect(model.statusLeft).toBe('notes.txt');
    expect(model.statusRight).toBe('Ln 1, Col 1  ·  Plain Text  ·  2 lines');
  });

  it('typing three characters sends three edits at once, each from the caret before it', async () => {
    const { native, controller, edits, model, dirty } = await openEditor(['']);
    for (const key of ['a', 'b', 'c']) expect(controller.handleKey(press(key))).toBe(true);
    expect(edits().map((e) => [e.startCh, e.text])).toEqual([
      [0, 'a'],
      [1, 'b'],
      [2, 'c'],
    ]);
    expect(model.caret).toEqual({ line: 0, ch: 3 });
    // The first reply is older than the newest edit: the caret stays where typing left it.
    await native.answer('editor_apply', reply(0, 1, 1, 1));
    expect(model.caret).toEqual({ line: 0, ch: 3 });
    expect(model.statusLeft).toBe('● notes.txt');
    expect(model.statusRight.endsWith('modified')).toBe(true);
    expect(dirty).toEqual([false, true]);
    controller.handleKey(press('d'));
    expect(edits()[3]).toMatchObject({ startCh: 3, text: 'd' });
    await native.answer('editor_apply', reply(0, 2, 1, 2));
    await native.answer('editor_apply', reply(0, 3, 1, 3));
    await native.answer('editor_apply', reply(0, 4, 1, 4));
    expect(model.caret).toEqual({ line: 0, ch: 4 });
  });

  it('Escape then Shift+ArrowRight selects nothing; a second one selects a character', async () => {
    const { controller, model } = await openEditor(['abc']);
    controller.handleKey(press('Escape'));
    controller.handleKey(press('ArrowRight', { shiftKey: true }));
    expect(model.hasSelection()).toBe(false);
    controller.handleKey(press('ArrowRight', { shiftKey: true }));
    expect(model.orderedSelection()).toEqual({
      start: { line: 0, ch: 1 },
      end: { line: 0, ch: 2 },
    });
    controller.handleKey(press('ArrowRight'));
    expect(model.hasSelection()).toBe(false);
    expect(model.caret).toEqual({ line: 0, ch: 3 });
    // At a line's end, right does not change lines; down keeps ch only as far as the line allows.
    controller.handleKey(press('ArrowRight'));
    expect(model.caret).toEqual({ line: 0, ch: 3 });
  });

  it('moves by lines, pages and ends, clamped to the document', async () => {
    const { controller, model } = await openEditor(['abcdef', 'ab', 'abcd']);
    controller.handleKey(press('End'));
    controller.handleKey(press('ArrowDown'));
    expect(model.caret).toEqual({ line: 1, ch: 2 });
    controller.handleKey(press('ArrowDown', { ctrlKey: true }));
    expect(model.caret).toEqual({ line: 2, ch: 0 });
    controller.handleKey(press('PageUp'));
    expect(model.caret).toEqual({ line: 0, ch: 0 });
    controller.handleKey(press('a', { ctrlKey: true }));
    expect(model.orderedSelection()).toEqual({
      start: { line: 0, ch: 0 },
      end: { line: 2, ch: 4 },
    });
  });

  it('Backspace at (2, 0) joins line 2 to the end of line 1; Delete at the end of the last line does nothing', async () => {
    const { controller, model, edits } = await openEditor(['a', 'xyz', 'b']);
    model.caret = { line: 2, ch: 0 };
    controller.handleKey(press('Backspace'));
    expect(edits()[0]).toEqual({ startLine: 1, startCh: 3, endLine: 2, endCh: 0, text: '' });
    expect(model.caret).toEqual({ line: 1, ch: 3 });
    expect(model.lineCount).toBe(2);
    model.caret = { line: 0, ch: 0 };
    controller.handleKey(press('Backspace'));
    expect(edits()).toHaveLength(1);
    model.lineCount = 3;
    model.caret = { line: 2, ch: 1 };
    controller.handleKey(press('Delete'));
    expect(edits()).toHaveLength(1);
    model.caret = { line: 0, ch: 1 };
    controller.handleKey(press('Delete'));
    expect(edits()[1]).toEqual({ startLine: 0, startCh: 1, endLine: 1, endCh: 0, text: '' });
  });

  it('Tab at display column 6 inserts 2 spaces', async () => {
    const { controller, model, edits } = await openEditor(['abcdef']);
    model.caret = { line: 0, ch: 6 };
    controller.handleKey(press('Tab'));
    expect(edits()[0]?.text).toBe('  ');
  });

  it('Enter splits the line optimistically and the reply places the caret unchanged', async () => {
    const { native, controller, model, edits } = await openEditor(['ab']);
    model.caret = { line: 0, ch: 2 };
    controller.handleKey(press('Enter'));
    expect(edits()[0]?.text).toBe('\n');
    expect(model.caret).toEqual({ line: 1, ch: 0 });
    expect(model.lineCount).toBe(2);
    // A final line break: the native line count leaves the empty last line out.
    await native.answer('editor_apply', reply(1, 0, 1));
    expect(model.caret).toEqual({ line: 1, ch: 0 });
    expect(model.lineCount).toBe(1);
  });

  it('typing into a read-only document shows the message and sends nothing', async () => {
    const { controller, edits } = await openEditor(['x'], { readOnly: true });
    controller.handleKey(press('y'));
    expect(edits()).toHaveLength(0);
    expect(controller.state.message?.text).toBe('This file is read-only.');
  });

  it('a pasted CR LF and lone CR arrive as LF; keys typed while the clipboard is read follow the paste', async () => {
    const { controller, edits, clipboard } = await openEditor(['']);
    let deliver: (text: string) => void = () => {};
    clipboard.next = (onText) => {
      deliver = onText;
    };
    controller.handleKey(press('v', { ctrlKey: true }));
    controller.handleKey(press('z'));
    expect(edits()).toHaveLength(0);
    deliver('one\r\ntwo\rthree');
    expect(edits().map((e) => e.text)).toEqual(['one\ntwo\nthree', 'z']);
    expect(edits()[1]).toMatchObject({ startLine: 2, startCh: 5 });
    expect(normalizePastedText('a\r\n\r\nb\r')).toBe('a\n\nb\n');
  });

  it('an unreadable clipboard shows its message', async () => {
    const { controller, clipboard } = await openEditor(['']);
    clipboard.next = (_onText, onFail) => onFail();
    controller.handleKey(press('v', { ctrlKey: true }));
    expect(controller.state.message?.text).toBe('Could not read the clipboard.');
  });

  it('copy and cut read the selection through the native text range', async () => {
    const { native, controller, model, clipboard, edits } = await openEditor(['hello']);
    model.selectionRange = { anchor: { line: 0, ch: 1 }, head: { line: 0, ch: 4 } };
    controller.handleKey(press('x', { ctrlKey: true }));
    const read = native.calls.find((c) => c.cmd === 'editor_text_range');
    expect(read?.args).toMatchObject({ startLine: 0, startCh: 1, endLine: 0, endCh: 4 });
    // The read goes out before the deletion, so it sees the text still there.
    expect(native.calls.indexOf(read!)).toBeLessThan(
      native.calls.findIndex((c) => c.cmd === 'editor_apply'),
    );
    expect(edits()[0]).toMatchObject({ startCh: 1, endCh: 4, text: '' });
    await native.answer('editor_text_range', 'ell');
    expect(clipboard.written).toEqual(['ell']);
  });

  it('undo places the caret from a non-null reply; a null reply changes nothing', async () => {
    const { native, controller, model } = await openEditor(['abc']);
    model.caret = { line: 0, ch: 2 };
    controller.handleKey(press('z', { ctrlKey: true }));
    await native.answer('editor_undo', null);
    expect(model.caret).toEqual({ line: 0, ch: 2 });
    controller.handleKey(press('z', { ctrlKey: true, shiftKey: true }));
    await native.answer('editor_redo', reply(0, 9, 1));
    await native.answer('editor_viewport', {
      revision: 1,
      top: 0,
      lineCount: 1,
      lines: [{ text: 'abcd', runs: [] }],
    });
    await settle();
    expect(model.caret).toEqual({ line: 0, ch: 4 });
  });

  it('a save refused for a change on disk offers the overwrite, which saves with overwrite', async () => {
    const { native, controller, model, dirty } = await openEditor(['abc']);
    controller.handleKey(press('q'));
    await native.answer('editor_apply', reply(0, 1, 1));
    const refusal = `${PATH} changed on disk since it was opened. Reopen it to see the new version.`;
    const first = controller.save();
    await native.fail('editor_save', refusal);
    expect(await first).toBe(false);
    expect(controller.state.diskConflict).toBe(refusal);
    expect(controller.state.message?.text).toBe(refusal);
    expect(model.statusLeft).toBe('● notes.txt');
    const second = controller.save(true);
    const call = native.pending()[0];
    expect(call?.args).toEqual({ id: 3, overwrite: true });
    await native.answer('editor_save', {
      id: 3,
      path: PATH,
      language: 'Plain Text',
      lineCount: 1,
      lineEnding: 'lf',
      readOnly: false,
      revision: 1,
      dirty: false,
    });
    expect(await second).toBe(true);
    expect(controller.state.diskConflict).toBeNull();
    expect(controller.state.message?.text).toBe('Saved');
    expect(dirty.at(-1)).toBe(false);
    expect(model.statusLeft).toBe('notes.txt');
  });

  it('double-clicking inside foo.bar on the o selects foo; dragging right extends by whole words', async () => {
    const { controller, model } = await openEditor(['foo.bar baz']);
    // Cells map to pixels one to one here; the gutter of a one-line document is 3 columns.
    controller.view = {
      pixelToCell: (x: number, y: number) => ({ row: y, col: x }),
    } as RendererView;
    expect(controller.pointerDown(3 + 1, 0, 2, false)).toBe(true);
    expect(model.orderedSelection()).toEqual({
      start: { line: 0, ch: 0 },
      end: { line: 0, ch: 3 },
    });
    controller.pointerMove(3 + 9, 0, 100);
    expect(model.orderedSelection()).toEqual({
      start: { line: 0, ch: 0 },
      end: { line: 0, ch: 11 },
    });
    controller.pointerUp();
    controller.pointerDown(3 + 5, 0, 3, false);
    expect(model.orderedSelection()).toEqual({
      start: { line: 0, ch: 0 },
      end: { line: 0, ch: 11 },
    });
  });

  it('file names come after the last slash or backslash', () => {
    expect(fileNameOf('/a/b/c.ts')).toBe('c.ts');
    expect(fileNameOf('C:\\x\\y.md')).toBe('y.md');
    expect(fileNameOf('/a/b/')).toBe('/a/b/');
  });
});

describe('EditorController on lines outside the window', () => {
  it('End on a line not fetched yet addresses its end rather than its start', async () => {
    const { native, controller, model, edits } = await openEditor(['first']);
    model.lineCount = 5000;
    controller.document!.info.lineCount = 5000;
    controller.handleKey(press('ArrowDown', { ctrlKey: true }));
    controller.handleKey(press('End'));
    expect(model.caret.line).toBe(4999);
    controller.handleKey(press('x'));
    // Regression: the caret fell to ch 0 and the typed text went to the start of the line.
    expect(edits()[0]).toMatchObject({ startLine: 4999, endLine: 4999, text: 'x' });
    expect(edits()[0]!.startCh).toBeGreaterThan(1_000_000);
    expect(
      native.calls.some((c) => c.cmd === 'editor_viewport' && (c.args.top as number) > 4000),
    ).toBe(true);
  });
});

describe('EditorController drag', () => {
  it('a drag below the canvas scrolls by 0.35 of the distance per frame and extends the selection', async () => {
    const { controller, scheduler, model } = await openEditor(
      Array.from({ length: 100 }, (_, i) => `line ${i}`),
    );
    controller.view = {
      pixelToCell: (x: number, y: number) => ({ row: Math.floor(y / 16), col: x }),
    } as RendererView;
    expect(controller.pointerDown(5, 0, 1, false)).toBe(true);
    controller.pointerMove(5, 400 + 40, 400);
    expect(controller.scrollPosition).toBe(0);
    scheduler.runFrames();
    expect(controller.scrollPosition).toBeCloseTo(14);
    scheduler.runFrames();
    expect(controller.scrollPosition).toBeCloseTo(28);
    expect(model.hasSelection()).toBe(true);
    controller.pointerUp();
    scheduler.runFrames();
    expect(controller.scrollPosition).toBeCloseTo(28);
  });
});
