import { randomId, type IdMaker } from './ids';
import { cwdLabel } from './paths';

/** One pane of a tab. Its kind follows from its fields (see `paneKind`). */
export interface Pane {
  /** Unique among all panes of the window; every other part of the shell refers to a pane by it. */
  readonly id: string;
  /** The pane's own title; "Terminal" when none is given at creation. */
  readonly title: string;
  /** Working folder, an absolute path. */
  readonly cwd?: string;
  /** Editor pane: the file it shows. */
  readonly filePath?: string;
  /** File-tree pane: the path the tree starts from (a file or a folder). */
  readonly treeSeed?: string;
  /** File-tree pane: the root is exactly `treeSeed`; absent when the project root is searched for. */
  readonly treeExact?: boolean;
  /** Terminal pane: a command the new shell runs once ready. Never stored. */
  readonly pendingCommand?: string;
  /** On a terminal pane: a command put on the new shell's prompt line, not run; never stored. */
  readonly promptText?: string;
}

export type PaneKind = 'terminal' | 'editor' | 'file-tree';

export const defaultPaneTitle = 'Terminal';

/** Tree seed wins over file path, so a file tree seeded with a file is still a file tree. */
export function paneKind(pane: Pane): PaneKind {
  if (pane.treeSeed !== undefined) return 'file-tree';
  if (pane.filePath !== undefined) return 'editor';
  return 'terminal';
}

export function createPane(cwd?: string, title?: string, makeId: IdMaker = randomId): Pane {
  const pane: Pane = { id: makeId(), title: title ?? defaultPaneTitle };
  return cwd === undefined ? pane : { ...pane, cwd };
}

// Titles such as "Terminal 3" are placeholders that the folder's name replaces; the trailing
// space keeps a title like "Terminals" from counting as one.
const placeholderPrefix = 'Terminal ';

/**
 * The title shown for a pane: its own title, prefixed with the folder's label when the title does
 * not already say where the pane is ("src — vim").
 */
export function paneDisplayTitle(pane: Pane): string {
  const title = pane.title.trim();
  const cwd = pane.cwd !== undefined && pane.cwd !== '' ? pane.cwd : undefined;
  if (title === '') return cwd === undefined ? defaultPaneTitle : cwdLabel(cwd);
  if (cwd !== undefined && !title.startsWith(placeholderPrefix)) {
    const label = cwdLabel(cwd);
    if (title !== label && !title.includes(label)) return `${label} \u2014 ${title}`;
  }
  return title;
}

export function joinPaneTitles(panes: readonly Pane[]): string {
  return panes.map(paneDisplayTitle).join(' | ');
}

/** True for titles the shell made itself, which a new folder report may replace. */
export function isDefaultPaneTitle(title: string, folder?: string): boolean {
  if (title.startsWith(placeholderPrefix)) return true;
  return folder !== undefined && title === cwdLabel(folder);
}
