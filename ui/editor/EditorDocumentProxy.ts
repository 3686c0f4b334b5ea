// The editor pane's handle of one document open on the native side. The text stays native; the
// proxy keeps only a window of highlighted lines around what is visible, fetched with
// `editor_viewport` (at most one fetch at a time, later requests collapsing into the newest),
// patches that window locally while an edit is on its way so the display stays current, and
// re-reads the visible lines once typing pauses. Edits, undo, redo and saves are sent the
// moment they are asked for, in that order: the native side runs a document's commands in the
// order they were dispatched, so a later edit can never overtake an earlier one.

import { invoke, type CommandArgs, type CommandName, type CommandResult } from '../bridge/commands';
import type { DocumentInfo, Edit, EditResult, ViewportSlice } from '../bridge/records';
import { codePointCount } from './lineMetrics';

/** One highlighted run: start and length in code points, and the token kind. */
export type TokenRun = readonly [start: number, length: number, kind: number];

export interface LineRecord {
  readonly text: string;
  readonly runs: readonly TokenRun[];
}

export interface LineRange {
  top: number;
  count: number;
}

export type EditorInvoke = <K extends CommandName>(
  cmd: K,
  args: CommandArgs<K>,
) => Promise<CommandResult<K>>;

export interface ProxyTimers {
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

/** A fetch reaches this many times the asked count beyond each end of it. */
export const FETCH_MARGIN_FACTOR = 2;
/** The visible lines are re-read once edits pause this long. */
export const RESYNC_DELAY_MS = 60;
export const EMPTY_LINE: LineRecord = Object.freeze({ text: '', runs: Object.freeze([]) });

const pageTimers: ProxyTimers = {
  setTimer: (callback, ms) => window.setTimeout(() => callback(), ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};

function isRun(value: unknown): value is TokenRun {
  return (
    Array.isArray(value) &&
    value.length === 3 &&
    value.every((n) => typeof n === 'number' && Number.isInteger(n) && n >= 0)
  );
}

/** The reply's lines as records; a malformed line reads as empty, a malformed run is dropped. */
function linesOf(slice: ViewportSlice): LineRecord[] {
  const lines = Array.isArray(slice.lines) ? slice.lines : [];
  return lines.map((line) => {
    if (typeof line !== 'object' || line === null || typeof line.text !== 'string')
      return EMPTY_LINE;
    const runs = Array.isArray(line.runs) ? line.runs.filter(isRun) : [];
    return { text: line.text, runs };
  });
}

function sameLine(a: LineRecord, b: LineRecord | undefined): boolean {
  if (!b || a.text !== b.text || a.runs.length !== b.runs.length) return false;
  return a.runs.every((run, i) => {
    const other = b.runs[i] as TokenRun;
    return run[0] === other[0] && run[1] === other[1] && run[2] === other[2];
  });
}

function splitCodePoints(text: string, at: number): [string, string] {
  let units = 0;
  let count = 0;
  while (count < at && units < text.length) {
    const unit = text.charCodeAt(units);
    units += unit >= 0xd800 && unit <= 0xdbff && units + 1 < text.length ? 2 : 1;
    count++;
  }
  return [text.slice(0, units), text.slice(units)];
}

export class EditorDocumentProxy {
  readonly info: DocumentInfo;
  windowTop = 0;
  windowLines: LineRecord[] = [];
  inFlight: Promise<void> | null = null;
  pendingRange: LineRange | null = null;
  closed = false;

  private resyncTimer: number | null = null;
  private onResync: (() => void) | null = null;
  private viewportProvider: (() => LineRange) | null = null;
  /**
   * Counts local patches. A window reply read before the newest patch was made would put the
   * lines back as they were before it (the typed character flickers away until the next
   * re-read), so such a reply is dropped; the re-read scheduled by that edit follows.
   */
  private patchGeneration = 0;

  constructor(
    info: DocumentInfo,
    private readonly call: EditorInvoke = invoke,
    private readonly timers: ProxyTimers = pageTimers,
  ) {
    this.info = { ...info };
  }

  static async open(
    path: string,
    call: EditorInvoke = invoke,
    timers: ProxyTimers = pageTimers,
  ): Promise<EditorDocumentProxy> {
    const info = await call('editor_open', { path });
    return new EditorDocumentProxy(info, call, timers);
  }

  get lineCount(): number {
    return this.info.lineCount;
  }

  get dirty(): boolean {
    return this.info.dirty;
  }

  get readOnly(): boolean {
    return this.info.readOnly;
  }

  setResyncHandler(handler: (() => void) | null): void {
    this.onResync = handler;
  }

  setViewportProvider(provider: (() => LineRange) | null): void {
    this.viewportProvider = provider;
  }

  /** The line's record, or null when it lies outside the window. */
  lineAt(line: number): LineRecord | null {
    const index = line - this.windowTop;
    if (index < 0 || index >= this.windowLines.length) return null;
    return this.windowLines[index] ?? EMPTY_LINE;
  }

  hasRange(top: number, count: number): boolean {
    return (
      top >= this.windowTop &&
      Math.min(top + count, this.info.lineCount) <= this.windowTop + this.windowLines.length
    );
  }

  /** Makes the window cover the range; resolves when the fetch that covers it (if any) ended. */
  ensureRange(top: number, count: number): Promise<void> {
    if (this.closed || this.hasRange(top, count)) return Promise.resolve();
    if (this.inFlight) {
      this.pendingRange = { top, count };
      return this.inFlight;
    }
    const margin = count * FETCH_MARGIN_FACTOR;
    const from = Math.max(0, top - margin);
    const to = Math.min(this.info.lineCount, top + count + margin);
    const fetch = this.fetch(from, Math.max(1, to - from)).finally(() => {
      this.inFlight = null;
      const pending = this.pendingRange;
      this.pendingRange = null;
      if (pending && !this.hasRange(pending.top, pending.count))
        return this.ensureRange(pending.top, pending.count);
    });
    this.inFlight = fetch.then(
      () => {},
      () => {},
    );
    return this.inFlight;
  }

  /** Reads a range for a remote viewer without touching the window. */
  async readLines(top: number, count: number): Promise<ViewportSlice> {
    const slice = await this.call('editor_viewport', {
      id: this.info.id,
      top: Math.max(0, top),
      count: Math.max(1, count),
    });
    if (!this.closed) this.info.lineCount = slice.lineCount;
    return slice;
  }

  async textRange(startLine: number, startCh: number, endLine: number, endCh: number) {
    if (this.closed) return '';
    return this.call('editor_text_range', { id: this.info.id, startLine, startCh, endLine, endCh });
  }

  /** Sends one edit at once, after patching the window with it. */
  async edit(edit: Edit, viewport: LineRange): Promise<EditResult> {
    this.patchWindow(edit);
    let result: EditResult;
    try {
      result = await this.call('editor_apply', { id: this.info.id, edit });
    } catch (error) {
      // The patch shows text the document does not hold: read the visible lines again.
      if (!this.closed) this.scheduleResync(viewport);
      throw error;
    }
    this.takeResult(result);
    this.scheduleResync(viewport);
    return result;
  }

  async undo(viewport: LineRange): Promise<EditResult | null> {
    return this.history('editor_undo', viewport);
  }

  async redo(viewport: LineRange): Promise<EditResult | null> {
    return this.history('editor_redo', viewport);
  }

  /** Saves; `overwrite` saves over a file that changed on disk after the user chose to. */
  async save(overwrite = false): Promise<DocumentInfo> {
    const args = overwrite ? { id: this.info.id, overwrite: true } : { id: this.info.id };
    const info = await this.call('editor_save', args);
    this.info.dirty = info.dirty;
    this.info.revision = info.revision;
    return info;
  }

  async changedOnDisk(): Promise<boolean> {
    if (this.closed) return false;
    try {
      return await this.call('editor_changed_on_disk', { id: this.info.id });
    } catch {
      return false;
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.cancelResync();
    this.onResync = null;
    this.viewportProvider = null;
    this.call('editor_close', { id: this.info.id }).catch(() => {});
  }

  /** Replaces the edited lines of the window with the edit applied, before it reaches the native side. */
  patchWindow(edit: Edit): void {
    this.patchGeneration++;
    const s = edit.startLine - this.windowTop;
    const e = edit.endLine - this.windowTop;
    const lines = this.windowLines;
    // The caret after a final line break sits on the line just past the last counted one;
    // when the window reaches the document's end, that line is an empty one to patch.
    if (
      s >= 0 &&
      e === lines.length &&
      this.windowTop + lines.length === this.info.lineCount &&
      e >= s
    )
      lines.push(EMPTY_LINE);
    if (s < 0 || e < s || e >= lines.length) {
      this.windowLines = [];
      return;
    }
    const first = lines[s] ?? EMPTY_LINE;
    const last = lines[e] ?? EMPTY_LINE;
    const [prefix] = splitCodePoints(first.text, edit.startCh);
    const [, suffix] = splitCodePoints(last.text, edit.endCh);
    const texts = (prefix + edit.text + suffix).split('\n');
    let patched: LineRecord[];
    if (s === e && texts.length === 1) {
      const removed = edit.endCh - edit.startCh;
      const shift = codePointCount(edit.text) - removed;
      const runs: TokenRun[] = [];
      for (const run of first.runs) {
        const [start, length, kind] = run;
        if (start + length <= edit.startCh) runs.push(run);
        else if (start >= edit.endCh) runs.push([start + shift, length, kind]);
      }
      patched = [{ text: texts[0] as string, runs }];
    } else patched = texts.map((text) => ({ text, runs: [] }));
    lines.splice(s, e - s + 1, ...patched);
  }

  /**
   * Re-reads a range and lays it over the window; true when that changed what the window holds
   * (after plain typing the local patch is usually right already, and no redraw is needed).
   */
  async resyncVisible(top: number, count: number): Promise<boolean> {
    const from = Math.max(0, top);
    const to = Math.min(this.info.lineCount, from + count);
    if (to <= from) return false;
    const generation = this.patchGeneration;
    const slice = await this.call('editor_viewport', {
      id: this.info.id,
      top: from,
      count: to - from,
    });
    if (this.closed || generation !== this.patchGeneration) return false;
    this.info.lineCount = slice.lineCount;
    this.info.revision = slice.revision;
    const lines = linesOf(slice);
    const d = slice.top - this.windowTop;
    if (d >= 0 && d <= this.windowLines.length) {
      const changed = lines.some((line, i) => !sameLine(line, this.windowLines[d + i]));
      this.windowLines.splice(d, lines.length, ...lines);
      return changed;
    }
    this.windowTop = slice.top;
    this.windowLines = lines;
    return true;
  }

  /** After edits pause, the visible lines are read again and the pane redraws. */
  scheduleResync(viewport: LineRange): void {
    this.cancelResync();
    this.resyncTimer = this.timers.setTimer(() => {
      this.resyncTimer = null;
      if (this.closed) return;
      const range = this.viewportProvider?.() ?? viewport;
      this.resyncVisible(range.top, range.count).then(
        (changed) => {
          if (changed) this.onResync?.();
        },
        () => {},
      );
    }, RESYNC_DELAY_MS);
  }

  private cancelResync(): void {
    if (this.resyncTimer !== null) this.timers.clearTimer(this.resyncTimer);
    this.resyncTimer = null;
  }

  private async fetch(top: number, count: number): Promise<void> {
    const generation = this.patchGeneration;
    const slice = await this.call('editor_viewport', { id: this.info.id, top, count });
    if (this.closed || generation !== this.patchGeneration) return;
    this.windowTop = slice.top;
    this.windowLines = linesOf(slice);
    this.info.lineCount = slice.lineCount;
    this.info.revision = slice.revision;
  }

  private takeResult(result: EditResult): void {
    this.info.revision = result.revision;
    this.info.lineCount = result.lineCount;
    this.info.dirty = result.dirty;
  }

  private async history(
    cmd: 'editor_undo' | 'editor_redo',
    viewport: LineRange,
  ): Promise<EditResult | null> {
    const result = await this.call(cmd, { id: this.info.id });
    if (result !== null && !this.closed) {
      this.takeResult(result);
      this.windowLines = [];
      this.patchGeneration++;
      // The reply stands even when the fresh lines cannot be read: they come with the next fetch.
      await this.fetch(viewport.top, viewport.count).catch(() => {});
    }
    return result;
  }
}
