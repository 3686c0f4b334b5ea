import { describe, expect, it, vi } from 'vitest';
import type { DescribedDialogSpec } from '../common/dialogs/describedDialogSpec';
import type { EditorSurface as EditorDocumentSurface } from '../editor/editorSurface';
import { createRemoteDialogs } from './remoteDialogs';
import { coerceDialogValues, DialogSurface, EditorSurface } from './remoteSurfaces';

function documentSurface(readOnly: boolean) {
  const surface = {
    describe: () => ({
      path: '/p/a.ts',
      language: 'TypeScript',
      lineCount: 3,
      readOnly,
      dirty: false,
      revision: 1,
    }),
    caret: () => ({ line: 0, ch: 0 }),
    readLines: vi.fn((top: number, count: number) =>
      Promise.resolve({ top, count, lines: [] } as never),
    ),
    apply: vi.fn(() => Promise.resolve()),
  };
  return surface as typeof surface & EditorDocumentSurface;
}

function editorRig(readOnly = false) {
  const sent: Record<string, unknown>[] = [];
  const editor = new EditorSurface((message) => void sent.push(message));
  const doc = documentSurface(readOnly);
  editor.setSurface(doc);
  sent.length = 0;
  return { editor, doc, sent };
}

describe('the editor surface', () => {
  it.each([
    [{ top: 0, count: 10000 }, [0, 500]],
    [{ top: 0, count: 0 }, [0, 1]],
    [{ top: -5, count: 20 }, [0, 20]],
    [{ top: 'x', count: null }, [0, 1]],
  ])('reads lines for %j as %j', async (request, expected) => {
    const { editor, doc } = editorRig();
    await editor.handle({ type: 'editor-request-lines', ...request });
    expect(doc.readLines).toHaveBeenCalledWith(...expected);
  });

  it('refuses edits, undo and redo on a read-only file; moves and saves it', async () => {
    const { editor, doc, sent } = editorRig(true);
    for (const kind of ['undo', 'redo'])
      await editor.handle({ type: 'editor-command', command: { kind } });
    await editor.handle({
      type: 'editor-command',
      command: { kind: 'edit', text: 'x', startLine: 0, startCh: 0, endLine: 0, endCh: 0 },
    });
    expect(doc.apply).not.toHaveBeenCalled();
    expect(sent).toEqual(
      Array(3).fill({ type: 'editor-status', dirty: false, error: 'This file is read-only.' }),
    );
    sent.length = 0;
    await editor.handle({ type: 'editor-command', command: { kind: 'move', line: 2, ch: 1 } });
    await editor.handle({ type: 'editor-command', command: { kind: 'save' } });
    expect(doc.apply.mock.calls).toEqual([
      [{ kind: 'move', line: 2, ch: 1, extend: false }],
      [{ kind: 'save' }],
    ]);
    expect(sent.at(-1)).toMatchObject({ type: 'editor-status', savedAt: expect.any(Number) });
  });

  it('passes a failure on and answers editor-closed without a document', async () => {
    const { editor, doc, sent } = editorRig();
    doc.apply.mockRejectedValueOnce(new Error('The file changed on disk.'));
    await editor.handle({ type: 'editor-command', command: { kind: 'save' } });
    expect(sent).toEqual([
      { type: 'editor-status', dirty: false, error: 'The file changed on disk.' },
    ]);
    editor.setSurface(null);
    sent.length = 0;
    await editor.handle({ type: 'editor-request-lines', top: 0, count: 5 });
    await editor.handle({ type: 'editor-command', command: { kind: 'save' } });
    expect(sent).toEqual([{ type: 'editor-closed' }, { type: 'editor-closed' }]);
  });
});

const numberField = {
  id: 'size',
  label: 'Size',
  kind: 'number',
  value: 5,
  min: 1,
  max: 10,
} as const;
const dialog: DescribedDialogSpec = {
  id: 'quick-settings',
  title: 'Quick settings',
  fields: [
    numberField,
    {
      id: 'theme',
      label: 'Theme',
      kind: 'select',
      value: 'dark',
      options: [
        { value: 'dark', label: 'Dark' },
        { value: 'light', label: 'Light' },
      ],
    },
    { id: 'blink', label: 'Blink', kind: 'toggle', value: true },
    { id: 'path', label: 'File', kind: 'picker', value: '' },
  ],
  actions: [
    { id: 'cancel', label: 'Cancel' },
    { id: 'apply', label: 'Apply', primary: true },
  ],
};

describe('coerceDialogValues', () => {
  it.each([
    ['a number as text beyond max', { size: '42' }, { size: 10 }],
    ['text that is no number', { size: 'abc' }, { size: 5 }],
    ['below min', { size: -3 }, { size: 1 }],
    ['infinity', { size: Infinity }, { size: 5 }],
    ['a select value not among the options', { theme: 'neon' }, { theme: 'dark' }],
    ['a select value among them', { theme: 'light' }, { theme: 'light' }],
    ['a toggle given as text', { blink: 'false' }, { blink: true }],
    ['long text', { path: 'x'.repeat(3000) }, { path: 'x'.repeat(2000) }],
  ])('%s', (_name, values, expected) => {
    expect(coerceDialogValues(dialog, { ...values, unknown: 'dropped' })).toEqual({
      size: 5,
      theme: 'dark',
      blink: true,
      path: '',
      ...expected,
    });
  });

  it('gives the defaults for values that are not a record', () => {
    expect(coerceDialogValues(dialog, [1, 2])).toEqual({
      size: 5,
      theme: 'dark',
      blink: true,
      path: '',
    });
  });
});

describe('the dialog surface', () => {
  it('hands a valid answer back once, and ignores unknown actions and other dialogs', async () => {
    const sent: unknown[] = [];
    const surface = new DialogSurface((message) => void sent.push(message));
    const answers: unknown[] = [];
    surface.present(dialog, (answer) => answers.push(answer));
    await surface.handle({
      type: 'dialog-submit',
      id: 'quick-settings',
      action: 'explode',
      values: {},
    });
    await surface.handle({ type: 'dialog-submit', id: 'other', action: 'apply', values: {} });
    expect(answers).toEqual([]);
    await surface.handle({
      type: 'dialog-submit',
      id: 'quick-settings',
      action: 'apply',
      values: { size: '7' },
    });
    await surface.handle({
      type: 'dialog-submit',
      id: 'quick-settings',
      action: 'apply',
      values: {},
    });
    expect(answers).toEqual([
      { action: 'apply', values: { size: 7, theme: 'dark', blink: true, path: '' } },
    ]);
    expect(sent.at(-1)).toEqual({ type: 'dialog-close', id: 'quick-settings' });
  });

  it('answers picker queries cut to 500 characters, and drops an answer for a dialog gone', async () => {
    const sent: Record<string, unknown>[] = [];
    const surface = new DialogSurface((message) => void sent.push(message));
    const queries: string[] = [];
    let release: () => void = () => {};
    surface.present(
      dialog,
      () => {},
      (_field, query) => {
        queries.push(query);
        return new Promise(
          (resolve) =>
            (release = () => resolve([{ value: 'src/app.ts', label: 'app.ts', detail: 'src' }])),
        );
      },
    );
    const asked = surface.handle({
      type: 'dialog-query',
      id: 'quick-settings',
      fieldId: 'path',
      query: 'q'.repeat(900),
    });
    release();
    await asked;
    expect(queries[0]).toHaveLength(500);
    expect(sent.at(-1)).toEqual({
      type: 'dialog-choices',
      id: 'quick-settings',
      fieldId: 'path',
      choices: [{ value: 'src/app.ts', label: 'app.ts', detail: 'src' }],
    });
    // A query on a field that is no picker is ignored; a late answer after a change is dropped.
    await surface.handle({
      type: 'dialog-query',
      id: 'quick-settings',
      fieldId: 'size',
      query: '',
    });
    expect(queries).toHaveLength(1);
    const late = surface.handle({ type: 'dialog-query', id: 'quick-settings', fieldId: 'path' });
    surface.present(
      { id: 'close-confirm', title: 'Close?', actions: [{ id: 'confirm', label: 'Close' }] },
      () => {},
    );
    const before = sent.length;
    release();
    await late;
    expect(sent.length).toBe(before);
  });

  it('never shows a withdrawn queued dialog', () => {
    const dialogs = createRemoteDialogs();
    const withdraw = dialogs.presentRemoteDialog(dialog, () => {});
    withdraw();
    const sent: unknown[] = [];
    dialogs.installDialogSurface(new DialogSurface((message) => void sent.push(message)));
    expect(sent).toEqual([]);
  });
});
