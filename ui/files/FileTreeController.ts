// Everything a file-tree pane does apart from its page elements: finding the root from the
// seed, listing folders one at a time as they are expanded, the rows, the selection that
// follows a path, the inline edits, the armed deletion, the file operations through the native
// commands, the keyboard table, frames through the cell renderer and mirroring to a remote
// viewer. `FilesPane` is the React glue around it; tests drive it directly with fake commands.
//
// A remote viewer may drive the tree like the local user, except that what it asks to delete
// or rename is not done until someone confirms it in the window: the request is held as the
// pending remote confirmation, shown in the pane, and only `answerRemoteConfirmation(true)`
// sends it.

import { errorText } from '../bridge/invoke';
import type { CommandArgs, CommandName, CommandResult } from '../bridge/commands';
import type { LogDiagnostic } from '../common/diagnostics/logDiagnostic';
import type { ThemeRecord } from '../settings/themes';
import type { PaneScheduler } from '../terminal/pane/PaneScheduler';
import type { RendererView } from '../terminal/render/RendererView';
import { WebGlRenderer } from '../terminal/render/WebGlRenderer';
import { RemoteFrameMirror, type MirrorChannel } from '../editor/RemoteFrameMirror';
import type { RemoteKeyEvent, RemoteMouseEvent } from '../editor/RemoteInputDecoder';
import { FileTreeViewModel, type TreeEdit, type TreeEntry } from './FileTreeViewModel';
import { joinChild, lastSegment, parentOf } from './treePaths';

export type TreeCommand =
  | 'editor_resolve_dir'
  | 'editor_workspace_root'
  | 'editor_list_dir'
  | 'editor_create_entry'
  | 'editor_rename_path'
  | 'editor_duplicate_path'
  | 'editor_delete_path';

export type TreeInvoke = <K extends TreeCommand & CommandName>(
  cmd: K,
  args: CommandArgs<K>,
) => Promise<CommandResult<K>>;

/** Names the tree never shows: version-control folders and the Finder's litter. */
export const HIDDEN_NAMES: ReadonlySet<string> = new Set(['.git', '.hg', '.svn', '.DS_Store']);

export interface TreeKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Where a request came from: the window's own keyboard and mouse, or a remote viewer. */
export type RequestOrigin = 'local' | 'remote';

/** A destructive request of a remote viewer, held until it is confirmed in the window. */
export type RemoteConfirmation =
  | { readonly kind: 'delete'; readonly path: string }
  | { readonly kind: 'rename'; readonly path: string; readonly name: string };

export interface TreeMenu {
  readonly x: number;
  readonly y: number;
  readonly row: TreeEntry | null;
}

export interface TreeUiState {
  error: string | null;
  menu: TreeMenu | null;
  remoteConfirmation: RemoteConfirmation | null;
}

export interface TreeCallbacks {
  onActivate?(): void;
  onOpenFile?(path: string): void;
  onTitleChange?(text: string): void;
  /** Gives the keyboard focus to the pane. */
  focus?(): void;
  isViewerConnected?(): boolean;
}

export type CreateTreeRenderer = (
  canvas: HTMLCanvasElement,
  rows: number,
  cols: number,
  fontFamily: string,
  fontSize: number,
  theme: ThemeRecord,
) => WebGlRenderer;

export interface FileTreeControllerOptions {
  invoke: TreeInvoke;
  scheduler: PaneScheduler;
  logDiagnostic: LogDiagnostic;
  writeClipboard(text: string): void;
  theme: ThemeRecord;
  onUiChange(state: TreeUiState): void;
  createRenderer?: CreateTreeRenderer;
  openChannel?(name: string): MirrorChannel;
}

const defaultCreateRenderer: CreateTreeRenderer = (canvas, rows, cols, family, size, theme) =>
  new WebGlRenderer(canvas, rows, cols, family, size, theme);

/** Where a new entry goes: a folder and the depth of its rows. */
interface EntryTarget {
  dir: string;
  depth: number;
}

function removeRange(text: string, from: number, to: number, insert = ''): string {
  const chars = [...text];
  chars.splice(from, to - from, ...(insert === '' ? [] : [insert]));
  return chars.join('');
}

export class FileTreeController {
  root: string | null = null;
  readonly listings = new Map<string, readonly { name: string; isDir: boolean }[]>();
  expanded = new Set<string>();
  readonly listing = new Set<string>();
  selectedPath: string | null = null;
  edit: TreeEdit | null = null;
  armedPath: string | null = null;
  entries: TreeEntry[] = [];
  activePath: string | null = null;
  callbacks: TreeCallbacks = {};
  model: FileTreeViewModel;
  renderer: WebGlRenderer | null = null;
  view: RendererView | null = null;
  readonly mirror: RemoteFrameMirror;
  framesDrawn = 0;

  private ui: TreeUiState = { error: null, menu: null, remoteConfirmation: null };
  private theme: ThemeRecord;
  private seedRun = 0;
  private frame: number | null = null;
  private active = false;

  constructor(private readonly options: FileTreeControllerOptions) {
    this.theme = options.theme;
    this.model = new FileTreeViewModel(24, 32, options.theme);
    this.mirror = new RemoteFrameMirror({
      source: () => this.model,
      dimensions: () => (this.renderer ? { rows: this.model.rows, cols: this.model.cols } : null),
      onKey: (event) => this.remoteKey(event),
      onMouse: (event) => this.remoteMouse(event),
      isViewerConnected: () => this.callbacks.isViewerConnected?.() ?? false,
      openChannel: options.openChannel,
    });
  }

  setCallbacks(callbacks: TreeCallbacks): void {
    this.callbacks = callbacks;
  }

  get state(): TreeUiState {
    return this.ui;
  }

  private setUi(change: Partial<TreeUiState>): void {
    this.ui = { ...this.ui, ...change };
    this.options.onUiChange(this.ui);
  }

  private setError(error: string | null): void {
    if (this.ui.error !== error) this.setUi({ error });
  }

  // ---- the root and the listings ------------------------------------------------------------

  /** A new seed: finds the root, expands the chain down to the seed's folder and lists it. */
  async setSeed(seedPath: string, exactRoot: boolean): Promise<void> {
    const run = ++this.seedRun;
    let folder: string;
    let root: string;
    try {
      folder = await this.options.invoke('editor_resolve_dir', { path: seedPath });
      root = exactRoot
        ? folder
        : await this.options.invoke('editor_workspace_root', { path: folder });
    } catch {
      if (run !== this.seedRun) return;
      this.root = parentOf(seedPath);
      this.expanded = new Set();
      this.rebuild();
      return;
    }
    if (run !== this.seedRun) return;
    this.root = root;
    this.callbacks.onTitleChange?.(lastSegment(root));
    const chain = [root];
    if (folder !== root && folder.startsWith(root)) {
      let at = root;
      for (const segment of folder.slice(root.length).split(/[/\\]/)) {
        if (segment === '') continue;
        at = joinChild(at, segment);
        chain.push(at);
      }
    }
    this.expanded = new Set(chain.slice(1));
    this.rebuild();
    for (const dir of chain) {
      if (run !== this.seedRun) return;
      await this.listDir(dir);
    }
  }

  async listDir(folder: string): Promise<void> {
    this.listing.add(folder);
    this.rebuild();
    try {
      const listing = await this.options.invoke('editor_list_dir', { path: folder });
      this.listings.set(
        folder,
        listing.entries.filter((e) => !HIDDEN_NAMES.has(e.name)),
      );
      this.setError(null);
    } catch (error) {
      this.setError(errorText(error));
    } finally {
      this.listing.delete(folder);
      this.rebuild();
    }
  }

  /** The visible rows from the listings and the expanded folders. */
  rebuild(): void {
    const entries: TreeEntry[] = [];
    const walk = (folder: string, depth: number) => {
      for (const { name, isDir } of this.listings.get(folder) ?? []) {
        const path = joinChild(folder, name);
        const expanded = isDir && this.expanded.has(path);
        entries.push({ path, name, isDir, depth, expanded, loading: this.listing.has(path) });
        if (expanded) walk(path, depth + 1);
      }
    };
    if (this.root !== null) walk(this.root, 0);
    this.entries = entries;
    this.model.entries = entries;
    this.refresh();
  }

  get selectedIndex(): number {
    const at = this.entries.findIndex((e) => e.path === this.selectedPath);
    return at < 0 ? 0 : at;
  }

  get selectedEntry(): TreeEntry | undefined {
    return this.selectedPath === null
      ? undefined
      : this.entries.find((e) => e.path === this.selectedPath);
  }

  /** Copies the pane's state into the model, sets the status line and asks for a frame. */
  refresh(): void {
    const model = this.model;
    model.activePath = this.activePath;
    model.editing = this.edit;
    model.dangerPath = this.armedPath;
    model.selectedIndex = this.selectedIndex;
    const pending = this.ui.remoteConfirmation;
    model.statusLeft =
      this.armedPath !== null
        ? `delete ${lastSegment(this.armedPath)}?`
        : this.root === null
          ? ''
          : lastSegment(this.root);
    model.statusRight =
      pending !== null
        ? 'confirm in the window'
        : this.armedPath !== null
          ? 'enter to delete · esc to cancel'
          : this.edit !== null
            ? 'enter to confirm · esc to cancel'
            : (this.ui.error ?? `${this.entries.length} items`);
    model.clampScroll();
    this.requestDraw();
  }

  setActivePath(path: string | null): void {
    this.activePath = path;
    this.refresh();
  }

  // ---- operations ----------------------------------------------------------------------------

  private select(path: string | null): void {
    this.selectedPath = path;
  }

  activateEntry(entry: TreeEntry): void {
    this.select(entry.path);
    if (entry.isDir) this.toggleFolder(entry.path);
    else {
      this.refresh();
      this.callbacks.onOpenFile?.(entry.path);
    }
  }

  toggleFolder(path: string): void {
    if (this.expanded.has(path)) {
      this.expanded.delete(path);
      this.rebuild();
      return;
    }
    this.expanded.add(path);
    this.rebuild();
    if (!this.listings.has(path)) void this.listDir(path);
  }

  moveSelection(delta: number): void {
    if (this.entries.length === 0) return;
    const index = Math.max(0, Math.min(this.entries.length - 1, this.selectedIndex + delta));
    this.selectIndex(index);
  }

  private selectIndex(index: number): void {
    const entry = this.entries[index];
    if (entry === undefined) return;
    this.model.selectedIndex = index;
    this.model.revealSelection();
    this.select(entry.path);
    this.refresh();
  }

  newEntryTarget(): EntryTarget {
    const entry = this.selectedEntry;
    if (entry === undefined) return { dir: this.root ?? '', depth: 0 };
    if (entry.isDir && entry.expanded) return { dir: entry.path, depth: entry.depth + 1 };
    return { dir: parentOf(entry.path), depth: entry.depth };
  }

  startRename(): void {
    const entry = this.selectedEntry;
    if (entry === undefined) return;
    this.armedPath = null;
    this.callbacks.focus?.();
    const dot = entry.name.lastIndexOf('.');
    const caret = dot > 0 ? [...entry.name.slice(0, dot)].length : [...entry.name].length;
    this.edit = {
      index: this.selectedIndex,
      mode: 'rename',
      depth: entry.depth,
      text: entry.name,
      caret,
      anchor: 0,
    };
    this.refresh();
  }

  startCreate(folder: boolean): void {
    if (this.root === null) return;
    this.armedPath = null;
    this.callbacks.focus?.();
    this.edit = {
      index: this.selectedIndex,
      mode: folder ? 'create-folder' : 'create-file',
      depth: this.newEntryTarget().depth,
      text: '',
      caret: 0,
      anchor: 0,
    };
    this.refresh();
  }

  async commitEdit(origin: RequestOrigin = 'local'): Promise<void> {
    const edit = this.edit;
    if (edit === null) return;
    const name = edit.text.trim();
    this.edit = null;
    this.refresh();
    if (name === '') return;
    try {
      if (edit.mode === 'rename') {
        const entry = this.entries[edit.index];
        if (entry === undefined) return;
        if (origin === 'remote') {
          this.setUi({ remoteConfirmation: { kind: 'rename', path: entry.path, name } });
          this.refresh();
          return;
        }
        await this.rename(entry.path, name);
      } else {
        const target = this.newEntryTarget();
        const isDir = edit.mode === 'create-folder';
        const made = await this.options.invoke('editor_create_entry', {
          parent: target.dir,
          name,
          isDir,
        });
        await this.listDir(target.dir);
        this.select(made);
        this.setError(null);
        this.refresh();
        if (!isDir) this.callbacks.onOpenFile?.(made);
      }
    } catch (error) {
      this.setError(errorText(error));
      this.refresh();
    }
  }

  private async rename(path: string, name: string): Promise<void> {
    const renamed = await this.options.invoke('editor_rename_path', { path, name });
    await this.listDir(parentOf(path));
    this.select(renamed);
    this.setError(null);
    this.refresh();
    if (path === this.activePath) this.callbacks.onOpenFile?.(renamed);
  }

  cancelEdit(): void {
    this.edit = null;
    this.refresh();
  }

  async duplicateSelected(): Promise<void> {
    const entry = this.selectedEntry;
    if (entry === undefined) return;
    try {
      const copy = await this.options.invoke('editor_duplicate_path', { path: entry.path });
      await this.listDir(parentOf(entry.path));
      this.select(copy);
      this.setError(null);
      this.refresh();
    } catch (error) {
      this.setError(errorText(error));
      this.refresh();
    }
  }

  armDelete(): void {
    const entry = this.selectedEntry;
    if (entry === undefined) return;
    this.armedPath = entry.path;
    this.refresh();
  }

  disarm(): void {
    if (this.armedPath === null) return;
    this.armedPath = null;
    this.refresh();
  }

  async confirmDelete(origin: RequestOrigin = 'local'): Promise<void> {
    const path = this.armedPath;
    if (path === null) return;
    this.armedPath = null;
    if (origin === 'remote') {
      this.setUi({ remoteConfirmation: { kind: 'delete', path } });
      this.refresh();
      return;
    }
    await this.deletePath(path);
  }

  private async deletePath(path: string): Promise<void> {
    try {
      await this.options.invoke('editor_delete_path', { path });
      await this.listDir(parentOf(path));
      this.select(null);
      this.setError(null);
      this.refresh();
    } catch (error) {
      this.setError(errorText(error));
      this.refresh();
    }
  }

  /** The window's answer to a remote viewer's delete or rename; only true carries it out. */
  async answerRemoteConfirmation(confirmed: boolean): Promise<void> {
    const pending = this.ui.remoteConfirmation;
    if (pending === null) return;
    this.setUi({ remoteConfirmation: null });
    this.refresh();
    if (!confirmed) return;
    if (pending.kind === 'delete') await this.deletePath(pending.path);
    else {
      try {
        await this.rename(pending.path, pending.name);
      } catch (error) {
        this.setError(errorText(error));
        this.refresh();
      }
    }
  }

  copySelectedPath(): void {
    const entry = this.selectedEntry;
    if (entry !== undefined) this.options.writeClipboard(entry.path);
  }

  // ---- the context menu -----------------------------------------------------------------------

  openMenu(x: number, y: number, row: TreeEntry | null): void {
    this.setUi({ menu: { x, y, row } });
  }

  closeMenu(): void {
    if (this.ui.menu !== null) this.setUi({ menu: null });
  }

  // ---- keys -----------------------------------------------------------------------------------

  /** One key press; true when the tree used it. `origin` says who pressed it. */
  treeKeyDown(event: TreeKeyEvent, origin: RequestOrigin = 'local'): boolean {
    const command = event.ctrlKey || event.metaKey;
    if (this.edit !== null) {
      this.editKey(event, command, origin);
      return true;
    }
    if (this.armedPath !== null) {
      if (event.key === 'Enter') {
        void this.confirmDelete(origin);
        return true;
      }
      if (event.key === 'Escape') {
        this.disarm();
        return true;
      }
    }
    const key = event.key;
    if (command && (key === 'd' || key === 'D')) void this.duplicateSelected();
    else if (command && (key === 'c' || key === 'C')) this.copySelectedPath();
    else if (key === 'F2') this.startRename();
    else if (key === 'n' && !command) this.startCreate(event.shiftKey);
    else if (key === 'N' && !command) this.startCreate(true);
    else if (key === 'Backspace' || key === 'Delete') this.armDelete();
    else if (key === 'Escape') this.disarm();
    else if (key === 'ArrowDown') this.moveSelection(1);
    else if (key === 'ArrowUp') this.moveSelection(-1);
    else if (key === 'PageDown') this.moveSelection(this.model.listRows);
    else if (key === 'PageUp') this.moveSelection(-this.model.listRows);
    else if (key === 'Home') this.selectIndex(0);
    else if (key === 'End') this.selectIndex(this.entries.length - 1);
    else if (key === 'ArrowRight') {
      const entry = this.selectedEntry;
      if (entry?.isDir && !entry.expanded) this.toggleFolder(entry.path);
      else this.moveSelection(1);
    } else if (key === 'ArrowLeft') {
      const entry = this.selectedEntry;
      if (entry?.isDir && entry.expanded) this.toggleFolder(entry.path);
      else if (entry !== undefined) {
        const at = this.selectedIndex;
        for (let i = at - 1; i >= 0; i--) {
          if ((this.entries[i] as TreeEntry).depth < entry.depth) {
            this.selectIndex(i);
            break;
          }
        }
      }
    } else if (key === 'Enter') {
      const entry = this.entries[this.selectedIndex];
      if (entry !== undefined) this.activateEntry(entry);
    } else return false;
    return true;
  }

  private editKey(event: TreeKeyEvent, command: boolean, origin: RequestOrigin): void {
    const edit = this.edit as TreeEdit;
    const length = [...edit.text].length;
    const from = Math.min(edit.caret, edit.anchor);
    const to = Math.max(edit.caret, edit.anchor);
    const set = (change: Partial<TreeEdit>) => {
      this.edit = { ...edit, ...change };
      this.refresh();
    };
    const move = (caret: number) => set({ caret, anchor: event.shiftKey ? edit.anchor : caret });
    switch (event.key) {
      case 'Enter':
        void this.commitEdit(origin);
        return;
      case 'Escape':
        this.cancelEdit();
        return;
      case 'Backspace':
        if (from !== to) set({ text: removeRange(edit.text, from, to), caret: from, anchor: from });
        else if (edit.caret > 0)
          set({
            text: removeRange(edit.text, edit.caret - 1, edit.caret),
            caret: edit.caret - 1,
            anchor: edit.caret - 1,
          });
        return;
      case 'Delete':
        if (from !== to) set({ text: removeRange(edit.text, from, to), caret: from, anchor: from });
        else if (edit.caret < length)
          set({ text: removeRange(edit.text, edit.caret, edit.caret + 1) });
        return;
      case 'ArrowLeft':
        move(Math.max(0, edit.caret - 1));
        return;
      case 'ArrowRight':
        move(Math.min(length, edit.caret + 1));
        return;
      case 'Home':
        move(0);
        return;
      case 'End':
        move(length);
        return;
    }
    if (command && (event.key === 'a' || event.key === 'A')) {
      set({ caret: length, anchor: 0 });
      return;
    }
    if (!command && [...event.key].length === 1) {
      set({
        text: removeRange(edit.text, from, to, event.key),
        caret: from + 1,
        anchor: from + 1,
      });
    }
  }

  // ---- mouse ----------------------------------------------------------------------------------

  /** A left press on a screen row: the entry there is selected and activated. */
  clickRow(row: number): void {
    const index = this.model.indexAtScreen(row);
    if (index === null) return;
    const entry = this.entries[index] as TreeEntry;
    this.activateEntry(entry);
  }

  /** A right press on a screen row: the entry there is selected and shown; the menu opens. */
  contextRow(row: number, x: number, y: number): void {
    const index = this.model.indexAtScreen(row);
    const entry = index === null ? null : (this.entries[index] as TreeEntry);
    if (entry !== null) {
      this.select(entry.path);
      this.model.selectedIndex = index as number;
      this.model.revealSelection();
      this.refresh();
    }
    this.openMenu(x, y, entry);
  }

  scrollRows(lines: number): void {
    this.model.topRow += Math.round(lines);
    this.model.clampScroll();
    this.requestDraw();
  }

  // ---- remote viewer ------------------------------------------------------------------------

  private remoteKey(event: RemoteKeyEvent): void {
    this.treeKeyDown(
      {
        key: event.key,
        ctrlKey: event.ctrl === true,
        shiftKey: event.shift === true,
        altKey: event.alt === true,
        metaKey: false,
      },
      'remote',
    );
  }

  private remoteMouse({ mouse }: RemoteMouseEvent): void {
    if (mouse.action === 'wheel') this.scrollRows(mouse.wheelDown ? 3 : -3);
    else if (mouse.action === 'down') this.clickRow(mouse.row);
  }

  // ---- renderer and frames ------------------------------------------------------------------

  /** Builds the renderer on the canvas; answers the error text when that fails. */
  attachRenderer(canvas: HTMLCanvasElement, fontFamily: string, fontSize: number): string | null {
    this.disposeRenderer();
    const { rows, cols } = this.model;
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
      renderer.onDiagnostic = (level, message, detail) =>
        this.options.logDiagnostic(level, 'renderer.webgl', message, detail);
      this.renderer = renderer;
      this.view = renderer.createView(rows, cols);
      this.requestDraw();
      return null;
    } catch (error) {
      renderer?.dispose();
      this.renderer = null;
      this.view = null;
      this.options.logDiagnostic('error', 'renderer', 'File tree renderer failed', error);
      const message =
        error instanceof Error && error.message !== ''
          ? error.message
          : 'Could not start the file tree.';
      this.setError(message);
      return message;
    }
  }

  /** The pane's box changed (CSS pixels): columns and rows follow the renderer's cell. */
  fit(width: number, height: number): void {
    const renderer = this.renderer;
    if (!renderer || renderer.cellWidth <= 0 || renderer.cellHeight <= 0) return;
    const cols = Math.max(1, Math.floor(width / renderer.cellWidth));
    const rows = Math.max(1, Math.floor(height / renderer.cellHeight));
    if (rows === this.model.rows && cols === this.model.cols && this.view?.rows === rows) return;
    this.view?.resize(rows, cols);
    this.model.resize(rows, cols);
    this.model.clampScroll();
    this.requestDraw();
  }

  setTheme(theme: ThemeRecord): void {
    this.theme = theme;
    this.renderer?.setTheme(theme);
    this.model.setTheme(theme);
    this.requestDraw();
  }

  setActive(active: boolean): void {
    this.active = active;
    this.mirror.setActive(active);
  }

  get isActive(): boolean {
    return this.active;
  }

  requestDraw(): void {
    if (this.frame !== null || !this.view) return;
    this.frame = this.options.scheduler.requestFrame(() => {
      this.frame = null;
      this.drawNow();
    });
  }

  drawNow(): void {
    const { renderer, view } = this;
    if (!renderer || !view) return;
    view.render(this.model);
    this.framesDrawn++;
    this.mirror.pushFrame();
  }

  disposeRenderer(): void {
    if (this.frame !== null) this.options.scheduler.cancelFrame(this.frame);
    this.frame = null;
    this.renderer?.dispose();
    this.renderer = null;
    this.view = null;
  }

  dispose(): void {
    this.seedRun++;
    this.mirror.dispose();
    this.disposeRenderer();
  }

  /** The rows as text (status row last), for tests. */
  rowTexts(): string[] {
    return this.model.getVisibleGrid(0, 0).map((row) =>
      row
        .filter((cell) => cell.width !== 0)
        .map((cell) => cell.char)
        .join('')
        .trimEnd(),
    );
  }
}
