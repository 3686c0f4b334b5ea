// Everything an editor pane does apart from its page elements: opening the document through
// the proxy, the view model and the renderer, scrolling (smooth, snapping to whole lines),
// keys, mouse selection, edits sent optimistically, clipboard, undo and redo, saving with the
// overwrite choice after a refusal, the status row, the toast, and mirroring to a remote
// viewer. `EditorPane` is the React glue around it; tests drive it directly.

import { errorText } from '../bridge/invoke';
import type { Edit, EditResult } from '../bridge/records';
import type { LogDiagnostic } from '../common/diagnostics/logDiagnostic';
import type { ThemeRecord } from '../settings/themes';
import type { PaneScheduler } from '../terminal/pane/PaneScheduler';
import type { RendererView } from '../terminal/render/RendererView';
import { WebGlRenderer } from '../terminal/render/WebGlRenderer';
import { EditorDocumentProxy, type EditorInvoke, type LineRange } from './EditorDocumentProxy';
import { EditorViewModel, UNKNOWN_LINE_END, type Position } from './EditorViewModel';
import { editorKeyAction, type EditorKeyEvent, type MoveTarget } from './editorKeys';
import {
  charAtColumn,
  codePointCount,
  columnOfChar,
  lineColumns,
  wordEndAfter,
  wordStartBefore,
} from './lineMetrics';
import { EditorPointer } from './EditorPointer';
import { createEditorSurface, type EditorSurface } from './editorSurface';
import { RemoteFrameMirror, type MirrorChannel } from './RemoteFrameMirror';
import type { RemoteKeyEvent, RemoteMouseEvent } from './RemoteInputDecoder';

export const SNAP_DELAY_MS = 120;
export const SNAP_ANIMATION_MS = 90;
export const CARET_BLINK_MS = 530;
export const TOAST_MS = 6000;
/** Scroll step of a remote viewer's wheel when no renderer has measured a cell yet. */
const FALLBACK_CELL_HEIGHT = 16;
const CHANGED_ON_DISK = ' changed on disk since it was opened.';

export interface EditorUiState {
  loaded: boolean;
  error: string | null;
  message: { text: string; id: number } | null;
  scrollBar: { top: number; size: number; visible: boolean };
  /** The refusal of a save over a file changed on disk, while the overwrite choice is offered. */
  diskConflict: string | null;
}

export interface EditorClipboard {
  writeText(text: string): void;
  /** Asks for the clipboard's text: `onText` with it, or `onFail` when it cannot be read. */
  requestText(onText: (text: string) => void, onFail: () => void): void;
}

export interface EditorCallbacks {
  onTitleChange?(title: string): void;
  onDirtyChange?(dirty: boolean): void;
  /** Whether a remote viewer is connected (the remote-access module answers; none: never). */
  isViewerConnected?(): boolean;
  /** The remote-access module's surface registry; returns the withdraw function. */
  registerSurface?(surface: EditorSurface): () => void;
}

export type CreateEditorRenderer = (
  canvas: HTMLCanvasElement,
  rows: number,
  cols: number,
  fontFamily: string,
  fontSize: number,
  theme: ThemeRecord,
) => WebGlRenderer;

export interface EditorControllerOptions {
  scheduler: PaneScheduler;
  logDiagnostic: LogDiagnostic;
  clipboard: EditorClipboard;
  theme: ThemeRecord;
  onUiChange(state: EditorUiState): void;
  invoke?: EditorInvoke;
  createRenderer?: CreateEditorRenderer;
  openChannel?(name: string): MirrorChannel;
}

/** The text after the last "/" or "\" of a path (the whole path when that is empty). */
export function fileNameOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? path : name;
}

/** Pasted CR LF and lone CR become LF, so the page and the native side count the same lines. */
export function normalizePastedText(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

const defaultCreateRenderer: CreateEditorRenderer = (canvas, rows, cols, family, size, theme) =>
  new WebGlRenderer(canvas, rows, cols, family, size, theme);

export class EditorController {
  document: EditorDocumentProxy | null = null;
  model: EditorViewModel | null = null;
  renderer: WebGlRenderer | null = null;
  view: RendererView | null = null;
  dimensions = { rows: 24, cols: 80 };
  scrollPosition = 0;
  callbacks: EditorCallbacks = {};
  cursorStyle = 'block';
  /** Frames drawn, and the clock when the last one was handed to the GPU (tests, benchmarks). */
  framesDrawn = 0;
  lastDrawnAt = 0;
  readonly mirror: RemoteFrameMirror;

  private ui: EditorUiState = {
    loaded: false,
    error: null,
    message: null,
    scrollBar: { top: 0, size: 0, visible: false },
    diskConflict: null,
  };
  private theme: ThemeRecord;
  private filePath = '';
  private readonly pointer: EditorPointer;
  private openToken = 0;
  private disposed = false;
  private active = false;
  private cursorBlink = true;
  private frame: number | null = null;
  private blinkTimer: number | null = null;
  private toastTimer: number | null = null;
  private snapTimer: number | null = null;
  private snapFrame: number | null = null;
  private box: { width: number; height: number } | null = null;
  /** Numbers the edits, undos and redos sent; a reply moves the caret only when it answers the newest. */
  private sent = 0;
  /** Key presses that came while a clipboard read was on its way; they follow the paste. */
  private heldKeys: EditorKeyEvent[] | null = null;
  private withdrawSurface: (() => void) | null = null;
  private messageId = 0;

  constructor(private readonly options: EditorControllerOptions) {
    this.theme = options.theme;
    this.pointer = new EditorPointer(this, options.scheduler);
    this.mirror = new RemoteFrameMirror({
      source: () => this.model,
      dimensions: () => (this.renderer ? this.dimensions : null),
      onKey: (event) => this.remoteKey(event),
      onMouse: (event) => this.remoteMouse(event),
      isViewerConnected: () => this.callbacks.isViewerConnected?.() ?? false,
      openChannel: options.openChannel,
    });
  }

  /** The host's callbacks, replaced whenever the host has new ones. */
  setCallbacks(callbacks: EditorCallbacks): void {
    this.callbacks = callbacks;
  }

  /** The file the pane shows (also before it is open). */
  get path(): string {
    return this.filePath;
  }

  get state(): EditorUiState {
    return this.ui;
  }

  get cellHeight(): number {
    return this.renderer?.cellHeight ?? FALLBACK_CELL_HEIGHT;
  }

  private get cellWidth(): number {
    return this.renderer?.cellWidth ?? 8;
  }

  private setUi(change: Partial<EditorUiState>): void {
    this.ui = { ...this.ui, ...change };
    this.options.onUiChange(this.ui);
  }

  // ---- opening ------------------------------------------------------------------------------

  async open(path: string): Promise<void> {
    const token = ++this.openToken;
    // A pane mounted again (React's development double mount) opens after a dispose.
    this.disposed = false;
    this.closeDocument();
    this.filePath = path;
    this.scrollPosition = 0;
    this.setUi({ loaded: false, error: null, diskConflict: null });
    let proxy: EditorDocumentProxy;
    try {
      proxy = await EditorDocumentProxy.open(path, this.options.invoke, this.options.scheduler);
    } catch (error) {
      if (token !== this.openToken || this.disposed) return;
      const message = errorText(error);
      this.options.logDiagnostic('warn', 'editor', 'Failed to open file', {
        filePath: path,
        message,
      });
      this.setUi({ error: message });
      return;
    }
    if (token !== this.openToken || this.disposed) {
      proxy.close();
      return;
    }
    this.document = proxy;
    proxy.setResyncHandler(() => this.requestDraw());
    proxy.setViewportProvider(() => (this.model ? this.viewport() : { top: 0, count: 40 }));
    const { rows, cols } = this.dimensions;
    const model = new EditorViewModel(rows, cols, this.theme, (line) => proxy.lineAt(line));
    this.model = model;
    model.lineCount = proxy.lineCount;
    await proxy.ensureRange(0, model.textRows + 2);
    if (token !== this.openToken || this.disposed) return;
    model.lineCount = proxy.lineCount;
    model.caretVisible = this.active;
    this.updateStatus();
    this.setUi({ loaded: true });
    this.remeasure();
    this.scrollTo(0);
    this.requestDraw();
    this.reportDirty(false);
    this.callbacks.onTitleChange?.(fileNameOf(path));
    this.syncSurface();
    this.restartBlink();
  }

  private closeDocument(): void {
    this.document?.close();
    this.document = null;
    this.model = null;
    this.heldKeys = null;
    this.syncSurface();
  }

  dispose(): void {
    this.disposed = true;
    this.openToken++;
    this.mirror.dispose();
    this.closeDocument();
    this.disposeRenderer();
    this.stopBlink();
    for (const timer of [this.toastTimer, this.snapTimer])
      if (timer !== null) this.options.scheduler.clearTimer(timer);
    this.cancelSnapAnimation();
    this.pointer.up();
  }

  // ---- renderer, measuring, drawing --------------------------------------------------------

  /** Builds the renderer on the canvas; answers the error text when that fails. */
  attachRenderer(canvas: HTMLCanvasElement, fontFamily: string, fontSize: number): string | null {
    this.disposeRenderer();
    const { rows, cols } = this.dimensions;
    let renderer: WebGlRenderer | null = null;
    try {
      renderer = (this.options.createRenderer ?? defaultCreateRenderer)(
        canvas,
        rows,
        cols,
        fontFamily,
        fontSize,
        this.theme,
      );
      renderer.cursorStyle = this.cursorStyle;
      renderer.onDiagnostic = (level, message, detail) =>
        this.options.logDiagnostic(level, 'renderer.webgl', message, detail);
      this.renderer = renderer;
      this.view = renderer.createView(rows, cols);
      this.remeasure();
      this.requestDraw();
      return null;
    } catch (error) {
      renderer?.dispose();
      this.renderer = null;
      this.view = null;
      this.options.logDiagnostic(
        'error',
        'renderer',
        'Editor renderer initialisation failed',
        error,
      );
      const message =
        error instanceof Error && error.message !== ''
          ? error.message
          : 'Failed to initialise the editor renderer.';
      this.setUi({ error: message });
      return message;
    }
  }

  disposeRenderer(): void {
    if (this.frame !== null) this.options.scheduler.cancelFrame(this.frame);
    this.frame = null;
    this.renderer?.dispose();
    this.renderer = null;
    this.view = null;
  }

  setTheme(theme: ThemeRecord): void {
    this.theme = theme;
    this.renderer?.setTheme(theme);
    this.model?.setTheme(theme);
    this.requestDraw();
  }

  setCursor(style: string, blink: boolean): void {
    this.cursorStyle = style;
    this.cursorBlink = blink;
    this.restartBlink();
    this.requestDraw();
  }

  /** The pane's box changed (CSS pixels). */
  measure(width: number, height: number): void {
    this.box = { width, height };
    this.remeasure();
  }

  private remeasure(): void {
    const box = this.box;
    const renderer = this.renderer;
    if (!box || !renderer || renderer.cellWidth <= 0 || renderer.cellHeight <= 0) return;
    if (box.width < 1 || box.height < 1) return;
    const cols = Math.max(1, Math.floor(box.width / renderer.cellWidth));
    const rows = Math.max(1, Math.floor(box.height / renderer.cellHeight));
    const sized = this.view?.rows === rows && this.view.cols === cols;
    const modelSized = !this.model || (this.model.rows === rows && this.model.cols === cols);
    if (sized && modelSized) return;
    this.dimensions = { rows, cols };
    this.view?.resize(rows, cols);
    this.model?.resize(rows, cols);
    if (this.model) this.scrollTo(this.scrollPosition);
    this.requestDraw();
  }

  requestDraw(): void {
    if (this.frame !== null || !this.view) return;
    this.frame = this.options.scheduler.requestFrame(() => {
      this.frame = null;
      this.drawNow();
    });
  }

  drawNow(): void {
    const { renderer, view, model } = this;
    if (!renderer || !view || !model) return;
    renderer.cursorStyle = this.cursorStyle;
    view.render(model);
    this.framesDrawn++;
    this.lastDrawnAt = this.options.scheduler.now();
    this.mirror.pushFrame();
  }

  // ---- activity and caret blink -------------------------------------------------------------

  setActive(active: boolean): void {
    this.active = active;
    this.mirror.setActive(active);
    this.restartBlink();
    this.syncSurface();
    this.requestDraw();
  }

  private restartBlink(): void {
    this.stopBlink();
    if (this.model) this.model.caretVisible = this.active;
    if (this.active && this.cursorBlink) {
      const tick = () => {
        if (this.model) this.model.caretVisible = !this.model.caretVisible;
        this.requestDraw();
        this.blinkTimer = this.options.scheduler.setTimer(tick, CARET_BLINK_MS);
      };
      this.blinkTimer = this.options.scheduler.setTimer(tick, CARET_BLINK_MS);
    }
  }

  private stopBlink(): void {
    if (this.blinkTimer !== null) this.options.scheduler.clearTimer(this.blinkTimer);
    this.blinkTimer = null;
  }

  private showCaret(): void {
    this.restartBlink();
  }

  /** After the selection changed without an edit: caret shown, status, a frame. */
  selectionChanged(): void {
    this.showCaret();
    this.updateStatus();
    this.requestDraw();
  }

  // ---- messages and status ------------------------------------------------------------------

  showMessage(text: string): void {
    const scheduler = this.options.scheduler;
    if (this.toastTimer !== null) scheduler.clearTimer(this.toastTimer);
    const id = ++this.messageId;
    this.setUi({ message: { text, id } });
    this.toastTimer = scheduler.setTimer(() => {
      this.toastTimer = null;
      if (this.ui.message?.id === id) this.setUi({ message: null });
    }, TOAST_MS);
  }

  updateStatus(): void {
    const { model, document } = this;
    if (!model || !document) return;
    const dirty = document.dirty;
    model.statusLeft = (dirty ? '● ' : '') + fileNameOf(this.filePath);
    const column = columnOfChar(model.lineText(model.caret.line), model.caret.ch, model.tabWidth);
    const parts = [
      `Ln ${model.caret.line + 1}, Col ${column + 1}`,
      document.info.language,
      `${model.lineCount.toLocaleString()} lines`,
    ];
    if (document.readOnly) parts.push('read-only');
    if (dirty) parts.push('modified');
    model.statusRight = parts.join('  ·  ');
  }

  private reportDirty(dirty: boolean): void {
    this.callbacks.onDirtyChange?.(dirty);
  }

  /** Whether the open document has unsaved changes (what the shell asks before closing). */
  get dirty(): boolean {
    return this.document?.dirty ?? false;
  }

  // ---- scrolling ----------------------------------------------------------------------------

  viewport(): LineRange {
    const model = this.model;
    if (!model) return { top: 0, count: 40 };
    return { top: Math.max(0, model.topLine - 1), count: model.textRows + 2 };
  }

  private maxScroll(): number {
    return Math.max(0, ((this.model?.lineCount ?? 1) - 1) * this.cellHeight);
  }

  scrollTo(position: number): void {
    const model = this.model;
    const document = this.document;
    if (!model || !document) return;
    const cellHeight = this.cellHeight;
    const p = Math.max(0, Math.min(this.maxScroll(), Number.isFinite(position) ? position : 0));
    this.scrollPosition = p;
    model.topLine = Math.ceil(p / cellHeight - 1e-9);
    model.pixelOffset = model.topLine * cellHeight - p;
    this.updateScrollBar();
    const top = Math.max(0, model.topLine - 1);
    const count = model.textRows + 2;
    if (!document.hasRange(top, count))
      void document.ensureRange(top, count).then(() => this.requestDraw());
    this.requestDraw();
  }

  scrollBy(delta: number): void {
    this.scrollTo(this.scrollPosition + delta);
  }

  private updateScrollBar(): void {
    const model = this.model;
    if (!model) return;
    const visible = model.lineCount > model.textRows;
    const top = visible ? model.topLine / model.lineCount : 0;
    const size = visible ? Math.min(1, model.textRows / model.lineCount) : 0;
    const bar = this.ui.scrollBar;
    if (
      bar.visible !== visible ||
      Math.abs(bar.top - top) > 0.0005 ||
      Math.abs(bar.size - size) > 0.0005
    )
      this.setUi({ scrollBar: { top, size, visible } });
  }

  /** A wheel event over the pane. `deltaMode` 1 counts lines, 2 pages. */
  wheel(deltaX: number, deltaY: number, deltaMode: number, shiftKey: boolean): void {
    const model = this.model;
    if (!model) return;
    const unit =
      deltaMode === 1 ? this.cellHeight : deltaMode === 2 ? model.textRows * this.cellHeight : 1;
    if (shiftKey || Math.abs(deltaX) > Math.abs(deltaY)) {
      const delta = (shiftKey ? deltaY : deltaX) * (deltaMode === 1 ? this.cellWidth : unit);
      let widest = 0;
      for (let row = -1; row <= model.textRows; row++) {
        const record = this.document?.lineAt(model.topLine + row);
        if (record) widest = Math.max(widest, lineColumns(record.text, model.tabWidth));
      }
      const limit = Math.max(0, widest - Math.floor(model.textColumns / 2));
      const next = model.leftColumn + Math.round(delta / this.cellWidth);
      model.leftColumn = Math.max(0, Math.min(limit, next));
      this.requestDraw();
      return;
    }
    this.cancelSnapAnimation();
    this.scrollBy(deltaY * unit);
    const scheduler = this.options.scheduler;
    if (this.snapTimer !== null) scheduler.clearTimer(this.snapTimer);
    this.snapTimer = scheduler.setTimer(() => {
      this.snapTimer = null;
      this.snap();
    }, SNAP_DELAY_MS);
  }

  private snap(): void {
    const cellHeight = this.cellHeight;
    const from = this.scrollPosition;
    const target = Math.round(from / cellHeight) * cellHeight;
    if (Math.abs(from - target) <= 0.5) {
      this.scrollTo(target);
      return;
    }
    const scheduler = this.options.scheduler;
    const start = scheduler.now();
    const step = () => {
      const t = Math.min(1, (scheduler.now() - start) / SNAP_ANIMATION_MS);
      const eased = 1 - (1 - t) ** 3;
      this.scrollTo(from + (target - from) * eased);
      this.snapFrame = t < 1 ? scheduler.requestFrame(step) : null;
    };
    this.snapFrame = scheduler.requestFrame(step);
  }

  private cancelSnapAnimation(): void {
    if (this.snapFrame !== null) this.options.scheduler.cancelFrame(this.snapFrame);
    this.snapFrame = null;
  }

  /** Pressing or dragging on the scroll bar: a fraction 0..1 of its height. */
  scrollToFraction(fraction: number): void {
    this.scrollTo(Math.max(0, Math.min(1, fraction)) * this.maxScroll());
  }

  keepCaretInView(): void {
    const model = this.model;
    if (!model) return;
    const line = model.caret.line;
    if (line < model.topLine) this.scrollTo(line * this.cellHeight);
    else if (line - model.topLine >= model.textRows - 1)
      this.scrollTo((line - (model.textRows - 1)) * this.cellHeight);
  }

  // ---- keys ---------------------------------------------------------------------------------

  /** A key press on the focused pane; true when it acted (its default is then suppressed). */
  handleKey(event: EditorKeyEvent): boolean {
    if (!this.ui.loaded || !this.model || !this.document) return false;
    const action = editorKeyAction(event);
    if (!action) return false;
    if (this.heldKeys) {
      // A paste is reading the clipboard: what was typed after it lands after it.
      this.heldKeys.push(event);
      return true;
    }
    switch (action.kind) {
      case 'copy':
        this.copy();
        break;
      case 'cut':
        if (this.model.hasSelection()) {
          this.copy();
          this.applyEdit('');
        }
        break;
      case 'paste':
        this.paste();
        break;
      case 'save':
        void this.save();
        break;
      case 'undo':
        this.history('undo');
        break;
      case 'redo':
        this.history('redo');
        break;
      case 'selectAll':
        this.selectAll();
        break;
      case 'move':
        this.move(action.to, action.extend);
        break;
      case 'insert':
        this.applyEdit(action.text);
        break;
      case 'tab':
        this.insertTab();
        break;
      case 'deleteBackward':
        this.deleteBackward();
        break;
      case 'deleteForward':
        this.deleteForward();
        break;
      case 'dropSelection':
        this.model.selectionRange = null;
        this.requestDraw();
        break;
    }
    this.flushDraw();
    return true;
  }

  /**
   * Draws a frame that is waiting at once. A key's change is drawn inside the key's own task,
   * not a display frame later: on a software GPU the frame's rasterising then starts right away
   * instead of queueing behind the next frame's wait.
   */
  private flushDraw(): void {
    if (this.frame === null) return;
    this.options.scheduler.cancelFrame(this.frame);
    this.frame = null;
    this.drawNow();
  }

  /** The line's length in code points when the window holds it. */
  lineLength(line: number): number | null {
    const record = this.document?.lineAt(line);
    return record ? codePointCount(record.text) : null;
  }

  private afterCaretMove(): void {
    this.showCaret();
    this.keepCaretInView();
    this.updateStatus();
    this.requestDraw();
  }

  setCaret(position: Position, extend: boolean): void {
    const model = this.model;
    if (!model) return;
    model.caret = position;
    model.selectionRange = extend
      ? { anchor: model.selectionRange?.anchor ?? position, head: position }
      : { anchor: position, head: position };
    this.afterCaretMove();
  }

  private move(to: MoveTarget, extend: boolean): void {
    const model = this.model;
    if (!model) return;
    const { line, ch } = model.caret;
    const target = (() => {
      switch (to) {
        case 'lineDown':
          return { line: line + 1, ch };
        case 'lineUp':
          return { line: line - 1, ch };
        case 'documentEnd':
          return { line: model.lineCount - 1, ch: 0 };
        case 'documentStart':
          return { line: 0, ch: 0 };
        case 'charRight':
          return { line, ch: ch + 1 };
        case 'charLeft':
          return { line, ch: ch - 1 };
        case 'lineEnd':
          return { line, ch: this.lineLength(line) ?? UNKNOWN_LINE_END };
        case 'lineStart':
          return { line, ch: 0 };
        case 'wordRight': {
          const end = wordEndAfter(model.lineText(line), ch);
          if (end !== null) return { line, ch: end };
          return line + 1 < model.lineCount ? { line: line + 1, ch: 0 } : { line, ch };
        }
        case 'wordLeft': {
          const start = wordStartBefore(model.lineText(line), ch);
          if (start !== null) return { line, ch: start };
          if (line === 0) return { line, ch };
          return { line: line - 1, ch: this.lineLength(line - 1) ?? UNKNOWN_LINE_END };
        }
        case 'pageDown':
          return { line: line + model.textRows, ch };
        case 'pageUp':
          return { line: line - model.textRows, ch };
      }
    })();
    this.setCaret(this.clampToKnown(target), extend);
  }

  /**
   * Clamps a position into the document; its `ch` only when the window holds the line. A line
   * not fetched yet (End right after a jump to the end of a large file) keeps the `ch` asked
   * for, which the native side clamps to the line's real end, instead of falling to 0.
   */
  private clampToKnown(position: Position): Position {
    const model = this.model as EditorViewModel;
    const line = Math.max(0, Math.min(model.lineCount - 1, position.line));
    if (this.document?.lineAt(line)) return model.clampPosition({ line, ch: position.ch });
    return { line, ch: Math.max(0, Math.min(UNKNOWN_LINE_END, position.ch)) };
  }

  private selectAll(): void {
    const model = this.model;
    if (!model) return;
    const last = model.lineCount - 1;
    const end = { line: last, ch: this.lineLength(last) ?? UNKNOWN_LINE_END };
    model.selectionRange = { anchor: { line: 0, ch: 0 }, head: end };
    model.caret = end;
    this.afterCaretMove();
  }

  private insertTab(): void {
    const model = this.model;
    if (!model) return;
    const column = columnOfChar(model.lineText(model.caret.line), model.caret.ch, model.tabWidth);
    this.applyEdit(' '.repeat(model.tabWidth - (column % model.tabWidth)));
  }

  private deleteBackward(): void {
    const model = this.model;
    if (!model) return;
    if (model.hasSelection()) return this.applyEdit('');
    const { line, ch } = model.caret;
    if (ch > 0) return this.applyEdit('', { start: { line, ch: ch - 1 }, end: { line, ch } });
    if (line === 0) return;
    const previousEnd = this.lineLength(line - 1) ?? UNKNOWN_LINE_END;
    this.applyEdit('', { start: { line: line - 1, ch: previousEnd }, end: { line, ch: 0 } });
  }

  private deleteForward(): void {
    const model = this.model;
    if (!model) return;
    if (model.hasSelection()) return this.applyEdit('');
    const { line, ch } = model.caret;
    const length = this.lineLength(line);
    // Without the caret line's text the pane cannot tell a character from a line break.
    if (length === null) return;
    if (ch < length) return this.applyEdit('', { start: { line, ch }, end: { line, ch: ch + 1 } });
    if (line >= model.lineCount - 1) return;
    this.applyEdit('', { start: { line, ch }, end: { line: line + 1, ch: 0 } });
  }

  // ---- edits --------------------------------------------------------------------------------

  /** Replaces the range (else the selection, else nothing at the caret) by `text`, optimistically. */
  applyEdit(text: string, range?: { start: Position; end: Position }): void {
    const { model, document } = this;
    if (!model || !document) return;
    if (document.readOnly) {
      this.showMessage('This file is read-only.');
      return;
    }
    const selection = model.orderedSelection();
    const start = range?.start ?? selection?.start ?? model.caret;
    const end = range?.end ?? selection?.end ?? model.caret;
    const edit: Edit = {
      startLine: start.line,
      startCh: start.ch,
      endLine: end.line,
      endCh: end.ch,
      text,
    };
    const pieces = text.split('\n');
    const caret =
      pieces.length === 1
        ? { line: start.line, ch: start.ch + codePointCount(text) }
        : { line: start.line + pieces.length - 1, ch: codePointCount(pieces.at(-1) as string) };
    model.caret = caret;
    model.selectionRange = { anchor: caret, head: caret };
    model.lineCount = Math.max(1, model.lineCount + pieces.length - 1 - (end.line - start.line));
    this.showCaret();
    this.updateStatus();
    this.requestDraw();
    const number = ++this.sent;
    document.edit(edit, this.viewport()).then(
      (result) => this.takeResult(document, number, result, false),
      (error: unknown) => {
        if (document === this.document) this.showMessage(errorText(error));
      },
    );
  }

  private takeResult(
    document: EditorDocumentProxy,
    number: number,
    result: EditResult,
    clamp: boolean,
  ): void {
    const model = this.model;
    if (document !== this.document || !model) return;
    // An older reply would put the caret back where an edit typed since then started from,
    // and the next key would land there: only the newest reply places the caret.
    if (number === this.sent) {
      model.lineCount = result.lineCount;
      const position = { line: result.line, ch: result.ch };
      const caret =
        clamp && document.lineAt(result.line) !== null ? model.clampPosition(position) : position;
      model.caret = caret;
      model.selectionRange = { anchor: caret, head: caret };
      this.keepCaretInView();
    }
    this.reportDirty(result.dirty);
    this.updateStatus();
    this.requestDraw();
  }

  history(kind: 'undo' | 'redo'): void {
    const document = this.document;
    if (!document) return;
    const number = ++this.sent;
    const sent = kind === 'undo' ? document.undo(this.viewport()) : document.redo(this.viewport());
    sent.then(
      (result) => {
        if (result) this.takeResult(document, number, result, true);
      },
      () => {},
    );
  }

  // ---- clipboard ----------------------------------------------------------------------------

  private copy(): void {
    const { model, document } = this;
    const selection = model?.orderedSelection();
    if (!document || !selection) return;
    const { start, end } = selection;
    document.textRange(start.line, start.ch, end.line, end.ch).then(
      (text) => {
        if (text !== '') this.options.clipboard.writeText(text);
      },
      (error: unknown) => this.showMessage(errorText(error)),
    );
  }

  private paste(): void {
    const document = this.document;
    this.heldKeys = [];
    const release = () => {
      const held = this.heldKeys ?? [];
      this.heldKeys = null;
      for (const event of held) this.handleKey(event);
    };
    this.options.clipboard.requestText(
      (text) => {
        if (document === this.document) this.pasteText(text);
        release();
      },
      () => {
        this.showMessage('Could not read the clipboard.');
        release();
      },
    );
  }

  /** Text pasted into the pane (the clipboard's paste event). */
  pasteText(text: string): void {
    const normalized = normalizePastedText(text);
    if (normalized !== '') this.applyEdit(normalized);
  }

  // ---- saving -------------------------------------------------------------------------------

  /** Saves; true when the file was written. `overwrite` answers a changed-on-disk refusal. */
  async save(overwrite = false): Promise<boolean> {
    const { document, model } = this;
    if (!document || !model) return false;
    const scroll = this.scrollPosition;
    const caret = model.caret;
    this.setUi({ diskConflict: null });
    try {
      const info = await document.save(overwrite);
      if (document !== this.document) return !info.dirty;
      model.caret = caret;
      if (Math.abs(this.scrollPosition - scroll) > 0.5) this.scrollTo(scroll);
      this.reportDirty(info.dirty);
      this.updateStatus();
      this.requestDraw();
      this.showMessage('Saved');
      return true;
    } catch (error) {
      const message = errorText(error);
      if (document === this.document) {
        this.showMessage(message);
        if (message.includes(CHANGED_ON_DISK)) this.setUi({ diskConflict: message });
      }
      return false;
    }
  }

  dismissDiskConflict(): void {
    this.setUi({ diskConflict: null });
  }

  // ---- pointer ------------------------------------------------------------------------------

  /** The document position under a point of the canvas (CSS pixels). */
  positionAt(x: number, y: number): Position | null {
    const { model, view } = this;
    if (!model || !view) return null;
    const cell = view.pixelToCell(x, y);
    return this.positionOfCell(cell.row, cell.col);
  }

  /** The position of a text cell (row from the first text row, column from the left edge). */
  positionOfCell(row: number, col: number): Position | null {
    const model = this.model;
    if (!model) return null;
    const clampedRow = Math.max(0, Math.min(model.textRows - 1, row));
    const line = Math.max(0, Math.min(model.lineCount - 1, model.topLine + clampedRow));
    const column = Math.max(0, col - model.gutterWidth + model.leftColumn);
    return { line, ch: charAtColumn(model.lineText(line), column, model.tabWidth) };
  }

  /** Primary button pressed over the text; true when a drag started (capture the pointer). */
  pointerDown(x: number, y: number, clicks: number, shiftKey: boolean): boolean {
    return this.pointer.down(x, y, clicks, shiftKey);
  }

  pointerMove(x: number, y: number, canvasHeight: number): void {
    this.pointer.move(x, y, canvasHeight);
  }

  pointerUp(): void {
    this.pointer.up();
  }

  get dragging(): boolean {
    return this.pointer.dragging;
  }

  // ---- remote viewers -----------------------------------------------------------------------

  private remoteKey(event: RemoteKeyEvent): void {
    this.handleKey({
      key: event.key,
      ctrlKey: event.ctrl === true,
      shiftKey: event.shift === true,
      altKey: event.alt === true,
      metaKey: false,
    });
  }

  private remoteMouse({ mouse }: RemoteMouseEvent): void {
    const model = this.model;
    if (!model) return;
    if (mouse.action === 'wheel') {
      this.scrollBy((mouse.wheelDown ? 3 : -3) * this.cellHeight);
      return;
    }
    const position = this.positionOfCell(mouse.row, mouse.col);
    if (!position) return;
    if (mouse.action === 'down') this.setCaret(position, false);
    else if (mouse.action === 'move') this.setCaret(position, true);
  }

  /** The surface a remote viewer drives the document through. */
  readonly surface: EditorSurface = createEditorSurface(this);

  private syncSurface(): void {
    const wanted = this.active && this.ui.loaded && this.document !== null;
    const register = this.callbacks.registerSurface;
    if (wanted && !this.withdrawSurface && register) this.withdrawSurface = register(this.surface);
    else if (!wanted && this.withdrawSurface) {
      this.withdrawSurface();
      this.withdrawSurface = null;
    }
  }
}
