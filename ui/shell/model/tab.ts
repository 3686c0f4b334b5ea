import { randomId, type IdMaker } from './ids';
import { createPane, type Pane } from './pane';
import { makeLeaf, type PaneTree } from './paneTree';
import { baseName, parentDir } from './paths';

/** What a tab was made for; fixed at creation even when other kinds of panes are added later. */
export type TabKind = 'terminal' | 'editor' | 'orchestration';

export const tabKinds: readonly TabKind[] = ['terminal', 'editor', 'orchestration'];

export interface Tab {
  /** Made anew each time the tab is made or read back from storage. */
  readonly id: string;
  /** Automatic title, kept up to date by the pane operations. */
  readonly title: string;
  /** A name the user gave; shown instead of `title` when present. */
  readonly customTitle?: string;
  /** Where a pane without its own folder starts; what reopening and duplication fall back to. */
  readonly cwd?: string;
  readonly kind: TabKind;
  readonly paneTree: PaneTree;
  readonly activePaneId: string;
  /** An agent working in one of the tab's folders waits for the user. */
  readonly needsAttention?: boolean;
  /** An agent is working in one of the tab's folders. */
  readonly agentWorking?: boolean;
  /** Output arrived recently, or an editor pane of the tab has unsaved changes. */
  readonly hasActivity?: boolean;
}

/** The share of a file-tree pane put beside other panes, in percent. */
export const fileTreePercent = 22;

export const orchestrationTitle = 'Agents';
const fileTreeTitle = 'Files';

/** The name a user sees for a tab: their own name for it, else its automatic title. */
export function tabDisplayName(tab: Tab): string {
  return tab.customTitle ?? (tab.title === '' ? 'Terminal' : tab.title);
}

function withCwd<T extends object>(record: T, cwd: string | undefined): T {
  return cwd === undefined ? record : { ...record, cwd };
}

/** A terminal tab titled "Terminal <number>"; the window's counter supplies the number. */
export function buildTerminalTab(number: number, folder?: string, makeId: IdMaker = randomId): Tab {
  const title = `Terminal ${number}`;
  const pane = createPane(folder, title, makeId);
  return withCwd(
    { id: makeId(), title, kind: 'terminal', paneTree: makeLeaf(pane), activePaneId: pane.id },
    folder,
  );
}

/** The tab that shows the agent orchestration view; its one pane is only a placeholder. */
export function createOrchestrationTab(makeId: IdMaker = randomId): Tab {
  const pane = createPane(undefined, orchestrationTitle, makeId);
  return {
    id: makeId(),
    title: orchestrationTitle,
    kind: 'orchestration',
    paneTree: makeLeaf(pane),
    activePaneId: pane.id,
  };
}

/** A file tree seeded with the file at the left, the file's editor at the right and active. */
export function createEditorTab(filePath: string, makeId: IdMaker = randomId): Tab {
  const title = baseName(filePath);
  const cwd = parentDir(filePath);
  const tree: Pane = withCwd(
    { ...createPane(undefined, fileTreeTitle, makeId), treeSeed: filePath },
    cwd,
  );
  const editor: Pane = withCwd({ ...createPane(undefined, title, makeId), filePath }, cwd);
  return withCwd(
    {
      id: makeId(),
      title,
      kind: 'editor',
      paneTree: {
        kind: 'split',
        id: makeId(),
        direction: 'vertical',
        children: [makeLeaf(tree), makeLeaf(editor)],
        sizes: [fileTreePercent, 100 - fileTreePercent],
      },
      activePaneId: editor.id,
    },
    cwd,
  );
}

/** A tab holding one file tree rooted exactly at the folder. */
export function createFilesTab(folder: string, makeId: IdMaker = randomId): Tab {
  const pane: Pane = {
    ...createPane(folder, fileTreeTitle, makeId),
    treeSeed: folder,
    treeExact: true,
  };
  return {
    id: makeId(),
    title: baseName(folder) || folder,
    cwd: folder,
    kind: 'editor',
    paneTree: makeLeaf(pane),
    activePaneId: pane.id,
  };
}
