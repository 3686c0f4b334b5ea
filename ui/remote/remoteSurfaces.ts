// The editor and the dialogs, mirrored to a remote viewer as control messages. The editor
// surface follows the focused editor pane's document (lines, carets, status) and applies the
// viewer's edits; the dialog surface shows one dialog at a time and hands the viewer's answer
// back to whoever asked. Both send through the relay session and hear the viewer through the
// hub's router; both live for one relay session.
import type {
  DescribedDialogField,
  DescribedDialogSpec,
  DialogChoice,
  DialogValue,
  DialogValues,
} from '../common/dialogs/describedDialogSpec';
import type {
  EditorSurface as EditorDocumentSurface,
  EditorSurfaceCommand,
} from '../editor/editorSurface';
import type { RemoteDialogSurface, RemoteQueryHandler } from './remoteDialogs';

export type ControlSender = (message: Record<string, unknown>) => void | Promise<void>;

export const MAX_LINES_PER_READ = 500;
export const MAX_QUERY_LENGTH = 500;
export const MAX_SUBMITTED_TEXT = 2000;

// ---- the registry of the focused editor's surface -------------------------------------------

type SurfaceListener = (surface: EditorDocumentSurface | null) => void;

let currentSurface: EditorDocumentSurface | null = null;
const surfaceListeners = new Set<SurfaceListener>();

/** Makes a surface current; answers the function that clears it while it is still current. */
export function registerEditorSurface(surface: EditorDocumentSurface): () => void {
  currentSurface = surface;
  for (const listener of [...surfaceListeners]) listener(surface);
  return () => {
    if (currentSurface !== surface) return;
    currentSurface = null;
    for (const listener of [...surfaceListeners]) listener(null);
  };
}

export function currentEditorSurface(): EditorDocumentSurface | null {
  return currentSurface;
}

export function onEditorSurfaceChange(listener: SurfaceListener): () => void {
  surfaceListeners.add(listener);
  return () => surfaceListeners.delete(listener);
}

// ---- the editor surface of a session ----------------------------------------------------------

const READ_ONLY_ALLOWED = new Set(['move', 'save']);

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** A viewer's editor command, checked field by field; null when it is not one. */
export function readEditorCommand(value: unknown): EditorSurfaceCommand | null {
  if (!isObject(value)) return null;
  const whole = (n: unknown) => (isCount(n) ? Math.max(0, Math.floor(n)) : null);
  switch (value.kind) {
    case 'edit': {
      const [startLine, startCh, endLine, endCh] = [
        whole(value.startLine),
        whole(value.startCh),
        whole(value.endLine),
        whole(value.endCh),
      ];
      if (typeof value.text !== 'string' || startLine === null || startCh === null) return null;
      if (endLine === null || endCh === null) return null;
      return { kind: 'edit', text: value.text, startLine, startCh, endLine, endCh };
    }
    case 'move': {
      const line = whole(value.line);
      const ch = whole(value.ch);
      if (line === null || ch === null) return null;
      return { kind: 'move', line, ch, extend: value.extend === true };
    }
    case 'save':
    case 'undo':
    case 'redo':
      return { kind: value.kind };
    default:
      return null;
  }
}

export class EditorSurface {
  private surface: EditorDocumentSurface | null = null;

  constructor(private readonly send: ControlSender) {}

  setSurface(surface: EditorDocumentSurface | null): void {
    if (surface === this.surface) return;
    this.surface = surface;
    this.announce();
  }

  private announce(): void {
    const surface = this.surface;
    if (surface === null) {
      void this.send({ type: 'editor-closed' });
      return;
    }
    void this.send({ type: 'editor-open', ...surface.describe() });
    this.sendCaret();
  }

  private sendCaret(): void {
    if (this.surface !== null) void this.send({ type: 'editor-carets', ...this.surface.caret() });
  }

  private sendStatus(extra: Record<string, unknown> = {}): void {
    if (this.surface === null) return;
    void this.send({ type: 'editor-status', dirty: this.surface.describe().dirty, ...extra });
  }

  async handle(message: Record<string, unknown>): Promise<void> {
    const surface = this.surface;
    switch (message.type) {
      case 'request-editor':
        this.announce();
        return;
      case 'editor-request-lines': {
        if (surface === null) return void this.send({ type: 'editor-closed' });
        const count = Math.min(
          MAX_LINES_PER_READ,
          Math.max(1, isCount(message.count) ? Math.floor(message.count) : 1),
        );
        const top = Math.max(0, isCount(message.top) ? Math.floor(message.top) : 0);
        try {
          const lines = await surface.readLines(top, count);
          await this.send({ type: 'editor-lines', ...lines });
        } catch (error) {
          await this.send({
            type: 'editor-status',
            dirty: surface.describe().dirty,
            error: messageOf(error),
          });
        }
        return;
      }
      case 'editor-command': {
        if (surface === null) return void this.send({ type: 'editor-closed' });
        const command = readEditorCommand(message.command);
        const kind = isObject(message.command) ? message.command.kind : undefined;
        if (surface.describe().readOnly && !READ_ONLY_ALLOWED.has(String(kind))) {
          this.sendStatus({ error: 'This file is read-only.' });
          return;
        }
        if (command === null) return;
        try {
          await surface.apply(command);
        } catch (error) {
          this.sendStatus({ error: messageOf(error) });
          return;
        }
        this.sendCaret();
        this.sendStatus(command.kind === 'save' ? { savedAt: Date.now() } : {});
        return;
      }
    }
  }
}

// ---- dialogs -----------------------------------------------------------------------------

/**
 * The viewer's values checked against the dialog: a missing value or one of the wrong kind
 * becomes the field's default, numbers (also given as text) are limited to the field's bounds,
 * a select value must be one of its options, texts are cut to 2000 characters. Ids the dialog
 * does not name are dropped.
 */
export function coerceDialogValues(described: DescribedDialogSpec, values: unknown): DialogValues {
  const given = isObject(values) ? values : {};
  const result: DialogValues = {};
  for (const field of described.fields ?? []) {
    const value = Object.prototype.hasOwnProperty.call(given, field.id)
      ? given[field.id]
      : undefined;
    result[field.id] = value === undefined ? field.value : coerceValue(field, value);
  }
  return result;
}

function coerceValue(field: DescribedDialogField, value: unknown): DialogValue {
  switch (field.kind) {
    case 'toggle':
      return typeof value === 'boolean' ? value : field.value;
    case 'number': {
      const number =
        typeof value === 'number'
          ? value
          : typeof value === 'string' && value.trim() !== ''
            ? Number(value)
            : NaN;
      if (!Number.isFinite(number)) return field.value;
      return Math.min(field.max ?? Infinity, Math.max(field.min ?? -Infinity, number));
    }
    case 'select':
      return typeof value === 'string' && (field.options ?? []).some((o) => o.value === value)
        ? value
        : field.value;
    case 'text':
    case 'picker':
      return typeof value === 'string' ? value.slice(0, MAX_SUBMITTED_TEXT) : field.value;
  }
}

interface CurrentDialog {
  described: DescribedDialogSpec;
  onSubmit: (answer: { action: unknown; values: unknown }) => void;
  onQuery?: RemoteQueryHandler;
}

/** One dialog at a time, shown to the viewer; installed into the page's remote dialogs. */
export class DialogSurface implements RemoteDialogSurface {
  private current: CurrentDialog | null = null;

  constructor(private readonly send: ControlSender) {}

  show(
    described: DescribedDialogSpec,
    onSubmit: (answer: { action: unknown; values: unknown }) => void,
    onQuery?: RemoteQueryHandler,
  ): () => void {
    return this.present(described, onSubmit, onQuery);
  }

  present(
    described: DescribedDialogSpec,
    onSubmit: CurrentDialog['onSubmit'],
    onQuery?: RemoteQueryHandler,
  ): () => void {
    if (this.current !== null)
      void this.send({ type: 'dialog-close', id: this.current.described.id });
    const shown: CurrentDialog = { described, onSubmit, onQuery };
    this.current = shown;
    void this.send({ type: 'dialog-open', dialog: described });
    return () => {
      if (this.current === shown) this.dismiss(described.id);
    };
  }

  dismiss(id: string): void {
    if (this.current === null || this.current.described.id !== id) return;
    this.current = null;
    void this.send({ type: 'dialog-close', id });
  }

  /** The dialog shown now (for a viewer that joins later). */
  currentSpec(): DescribedDialogSpec | null {
    return this.current?.described ?? null;
  }

  /** Sends the current dialog again, to a viewer that was not there when it opened. */
  resend(): void {
    if (this.current !== null)
      void this.send({ type: 'dialog-open', dialog: this.current.described });
  }

  async handle(message: Record<string, unknown>): Promise<void> {
    const current = this.current;
    if (current === null || message.id !== current.described.id) return;
    if (message.type === 'dialog-submit') {
      const action = message.action;
      if (typeof action !== 'string' || !current.described.actions.some((a) => a.id === action))
        return;
      this.current = null;
      void this.send({ type: 'dialog-close', id: current.described.id });
      current.onSubmit({ action, values: coerceDialogValues(current.described, message.values) });
      return;
    }
    if (message.type === 'dialog-query') {
      const fieldId = message.fieldId;
      const field = current.described.fields?.find((f) => f.id === fieldId);
      if (current.onQuery === undefined || field === undefined || field.kind !== 'picker') return;
      const query = (typeof message.query === 'string' ? message.query : '').slice(
        0,
        MAX_QUERY_LENGTH,
      );
      let choices: readonly DialogChoice[];
      try {
        choices = await current.onQuery(field.id, query);
      } catch {
        return;
      }
      if (this.current !== current) return; // the dialog changed meanwhile
      await this.send({
        type: 'dialog-choices',
        id: current.described.id,
        fieldId: field.id,
        choices,
      });
    }
  }
}
