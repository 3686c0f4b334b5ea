// The surface through which the remote-control module reads and drives the active editor
// pane's document for a remote viewer: its description, lines read without touching the
// pane's window, edits, caret moves, save, undo and redo, and the caret.

import type { DocumentInfo, Edit, ViewportSlice } from '../bridge/records';
import type { EditorController } from './EditorController';

export interface EditorSurface {
  describe(): Pick<
    DocumentInfo,
    'path' | 'language' | 'lineCount' | 'readOnly' | 'dirty' | 'revision'
  >;
  readLines(top: number, count: number): Promise<ViewportSlice>;
  apply(command: EditorSurfaceCommand): Promise<void>;
  caret(): {
    line: number;
    ch: number;
    selection?: { startLine: number; startCh: number; endLine: number; endCh: number };
  };
}

export type EditorSurfaceCommand =
  | ({ kind: 'edit' } & Edit)
  | { kind: 'move'; line: number; ch: number; extend?: boolean }
  | { kind: 'save' }
  | { kind: 'undo' }
  | { kind: 'redo' };

/** The surface over one pane's controller; "No file is open." before a document is. */
export function createEditorSurface(host: EditorController): EditorSurface {
  return {
    describe: () => {
      const info = host.document?.info;
      if (!info)
        return {
          path: host.path,
          language: 'Plain Text',
          lineCount: 1,
          readOnly: true,
          dirty: false,
          revision: 0,
        };
      const { path, language, lineCount, readOnly, dirty, revision } = info;
      return { path, language, lineCount, readOnly, dirty, revision };
    },
    readLines: (top, count) => {
      if (!host.document) return Promise.reject(new Error('No file is open.'));
      return host.document.readLines(top, count);
    },
    apply: async (command) => {
      const model = host.model;
      if (!host.document || !model) throw new Error('No file is open.');
      switch (command.kind) {
        case 'edit':
          host.applyEdit(command.text, {
            start: { line: command.startLine, ch: command.startCh },
            end: { line: command.endLine, ch: command.endCh },
          });
          return;
        case 'move':
          host.setCaret(model.clampPosition(command), command.extend === true);
          return;
        case 'save':
          await host.save();
          return;
        case 'undo':
        case 'redo':
          host.history(command.kind);
          return;
      }
    },
    caret: () => {
      const model = host.model;
      if (!model) return { line: 0, ch: 0 };
      const selection = model.orderedSelection();
      return {
        line: model.caret.line,
        ch: model.caret.ch,
        ...(selection && {
          selection: {
            startLine: selection.start.line,
            startCh: selection.start.ch,
            endLine: selection.end.line,
            endCh: selection.end.ch,
          },
        }),
      };
    },
  };
}
