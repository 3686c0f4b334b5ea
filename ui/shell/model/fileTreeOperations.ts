// The tab's file tree and editor panes: showing and hiding a file tree beside the other panes,
// and opening a file chosen in the tree into the tab's editor pane. Every function returns a
// new window state; whether an editor pane holds unsaved changes comes in as an argument.
import { randomId, type IdMaker } from './ids';
import { createPane, paneKind, type Pane } from './pane';
import { activePaneIdOf, updateTabInAnyWorkspace } from './paneOperations';
import {
  findPane,
  firstPaneId,
  listPanes,
  makeLeaf,
  removePane,
  splitPane,
  updatePane,
} from './paneTree';
import { widenPane } from './paneWidth';
import { baseName, parentDir } from './paths';
import { fileTreePercent, type Tab } from './tab';
import { openFileTab, updateTab } from './tabOperations';
import { currentWorkspace, type WindowState } from './windowState';
import { activeTabOf } from './workspace';

const fileTreeTitle = 'Files';

function withOptional<T extends object, K extends string>(
  record: T,
  key: K,
  value: string | undefined,
): T {
  return value === undefined ? record : { ...record, [key]: value };
}

/** The tab's file-tree pane (the first pane with a tree seed), if any. */
export function fileTreePaneOf(tab: Tab): Pane | undefined {
  return listPanes(tab.paneTree).find((p) => paneKind(p) === 'file-tree');
}

/** The tab's editor pane (the first pane showing a file), if any. */
export function editorPaneOf(tab: Tab): Pane | undefined {
  return listPanes(tab.paneTree).find((p) => paneKind(p) === 'editor');
}

/**
 * On the active tab: takes its file tree away, or puts one at the left seeded from what the
 * active pane shows. `reportedFolder` is the folder the active pane's shell reports now. A tab
 * whose only pane is the tree keeps it; without anything to seed from nothing happens.
 */
export function toggleFileTree(
  state: WindowState,
  reportedFolder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  const tab = activeTabOf(currentWorkspace(state));
  if (tab.kind === 'orchestration') return state;
  const existing = fileTreePaneOf(tab);
  if (existing !== undefined) {
    const removed = removePane(tab.paneTree, existing.id);
    const tree = removed.tree;
    if (tree === undefined || tree === tab.paneTree) return state;
    const active =
      activePaneIdOf(tab) === existing.id
        ? (removed.nextActiveId ?? firstPaneId(tree))
        : tab.activePaneId;
    return updateTab(state, tab.id, (t) => ({ ...t, paneTree: tree, activePaneId: active }));
  }
  const activePane = findPane(tab.paneTree, activePaneIdOf(tab));
  const folder = reportedFolder === '' ? undefined : reportedFolder;
  const seed = activePane?.filePath ?? folder ?? activePane?.cwd ?? tab.cwd;
  if (seed === undefined || seed === '') return state;
  const treePane: Pane = withOptional(
    { ...createPane(undefined, fileTreeTitle, makeId), treeSeed: seed },
    'cwd',
    activePane?.cwd ?? tab.cwd,
  );
  return updateTab(state, tab.id, (t) => ({
    ...t,
    paneTree: {
      kind: 'split',
      id: makeId(),
      direction: 'vertical',
      children: [makeLeaf(treePane), t.paneTree],
      sizes: [fileTreePercent, 100 - fileTreePercent],
    },
  }));
}

/** The editor pane shows another file: its fields follow, it becomes active, the tab's title too. */
export function replaceEditorFile(
  state: WindowState,
  tabId: string,
  paneId: string,
  filePath: string,
): WindowState {
  return updateTabInAnyWorkspace(state, tabId, (tab) => {
    if (findPane(tab.paneTree, paneId) === undefined) return tab;
    const tree = updatePane(tab.paneTree, paneId, (p) => {
      const next: Pane = { ...p, filePath, title: baseName(filePath) };
      const cwd = parentDir(filePath);
      if (cwd !== undefined) return { ...next, cwd };
      const rest: { -readonly [K in keyof Pane]: Pane[K] } = { ...next };
      delete rest.cwd;
      return rest;
    });
    const changed: Tab = { ...tab, paneTree: tree, activePaneId: paneId, hasActivity: false };
    return tab.customTitle === undefined ? { ...changed, title: baseName(filePath) } : changed;
  });
}

export type OpenFromTreeOutcome =
  | { readonly kind: 'none' }
  | { readonly kind: 'opened' }
  /** The editor pane holds unsaved changes: the shell asks before `replaceEditorFile`. */
  | {
      readonly kind: 'ask';
      readonly tabId: string;
      readonly paneId: string;
      readonly filePath: string;
    };

/**
 * The share of a tab's width an editor needs to be readable: 60 columns, or half the tab when
 * that is less. 0 (no need) while the tab's width or the cell width is unknown.
 */
export function readableEditorShare(tabWidthPx: number, cellWidthPx: number): number {
  if (!(tabWidthPx > 0) || !(cellWidthPx > 0)) return 0;
  return Math.min(READABLE_EDITOR_COLUMNS * cellWidthPx, tabWidthPx / 2) / tabWidthPx;
}

const READABLE_EDITOR_COLUMNS = 60;

/**
 * A file chosen in a tab's file tree opens in the tab's editor pane, which is made beside the
 * tree when the tab has none. A new editor narrower than `minEditorShare` of the tab (see
 * `readableEditorShare`) takes the rest from its neighbours, widest first. An editor pane with
 * unsaved changes is not replaced here: the outcome asks the shell to put the question first.
 */
export function openFileFromTree(
  state: WindowState,
  tabId: string,
  filePath: string,
  dirtyEditorPanes: ReadonlySet<string>,
  makeId: IdMaker = randomId,
  minEditorShare = 0,
): { state: WindowState; outcome: OpenFromTreeOutcome } {
  const tab = currentWorkspace(state).tabs.find((t) => t.id === tabId);
  if (tab === undefined)
    return { state: openFileTab(state, filePath, makeId), outcome: { kind: 'opened' } };
  const editor = editorPaneOf(tab);
  if (editor !== undefined) {
    if (editor.filePath === filePath) return { state, outcome: { kind: 'none' } };
    if (dirtyEditorPanes.has(editor.id))
      return { state, outcome: { kind: 'ask', tabId, paneId: editor.id, filePath } };
    return {
      state: replaceEditorFile(state, tabId, editor.id, filePath),
      outcome: { kind: 'opened' },
    };
  }
  const pane: Pane = withOptional(
    { ...createPane(undefined, baseName(filePath), makeId), filePath },
    'cwd',
    parentDir(filePath),
  );
  const treePane = fileTreePaneOf(tab);
  const next = updateTab(state, tabId, (t) => {
    const tree =
      t.paneTree.kind === 'leaf' && treePane !== undefined && t.paneTree.pane.id === treePane.id
        ? {
            kind: 'split' as const,
            id: makeId(),
            direction: 'vertical' as const,
            children: [t.paneTree, makeLeaf(pane)],
            sizes: [fileTreePercent, 100 - fileTreePercent],
          }
        : splitPane(t.paneTree, treePane?.id ?? activePaneIdOf(t), 'vertical', pane, makeId);
    const changed: Tab = {
      ...t,
      paneTree: widenPane(tree, pane.id, minEditorShare),
      activePaneId: pane.id,
    };
    return t.customTitle === undefined ? { ...changed, title: baseName(filePath) } : changed;
  });
  return { state: next, outcome: { kind: 'opened' } };
}

/** An editor pane's unsaved flag changed: the tab shows activity exactly while it is unsaved. */
export function setPaneDirty(state: WindowState, tabId: string, dirty: boolean): WindowState {
  return updateTabInAnyWorkspace(state, tabId, (tab) =>
    Boolean(tab.hasActivity) === dirty ? tab : { ...tab, hasActivity: dirty },
  );
}

/**
 * Where go-to-file starts: the folder the active pane's shell reports now (`liveFolder`), else
 * the pane's stored folder, else the tab's; undefined when none is known.
 */
export function goToFileStartFolder(tab: Tab, liveFolder: string | undefined): string | undefined {
  const folder =
    (liveFolder !== undefined && liveFolder !== '' ? liveFolder : undefined) ??
    findPane(tab.paneTree, activePaneIdOf(tab))?.cwd ??
    tab.cwd;
  return folder === '' ? undefined : folder;
}
