// The stored form of a window's layout and its reading back. The stored text is outside input
// (another version of the program, a hand edit or a broken write may have made it), so reading
// checks every member and reports the first one that is wrong instead of letting a bad record
// reach the views.
import { randomId, type IdMaker } from './ids';
import { createPane, type Pane } from './pane';
import { listPanes, makeLeaf, type PaneTree, type SplitDirection } from './paneTree';
import { tabKinds, orchestrationTitle, type Tab, type TabKind } from './tab';
import type { RestoredWindow, WindowCounters } from './windowState';
import { findWindowStateProblem } from './windowStateCheck';
import type { Workspace } from './workspace';

export interface PersistedPane {
  cwd?: string;
  title?: string;
  filePath?: string;
  treeSeed?: string;
  treeExact?: boolean;
}

/** A stored tree holds no ids: panes and splits get fresh ones when read back. */
export type PersistedTree =
  | { kind: 'leaf'; pane: PersistedPane }
  | { kind: 'split'; direction: SplitDirection; children: PersistedTree[]; sizes: number[] };

export interface PersistedTab {
  kind: TabKind;
  title: string;
  customTitle?: string;
  cwd?: string;
  tree: PersistedTree;
  activePaneIndex: number;
}

export interface PersistedWorkspace {
  id: string;
  name: string;
  activeTabIndex: number;
  tabs: PersistedTab[];
}

export interface PersistedTabState {
  activeWorkspaceIndex: number;
  workspaces: PersistedWorkspace[];
}

function encodeTree(tree: PaneTree): PersistedTree {
  if (tree.kind === 'split') {
    return {
      kind: 'split',
      direction: tree.direction,
      children: tree.children.map(encodeTree),
      sizes: [...tree.sizes],
    };
  }
  const { cwd, title, filePath, treeSeed, treeExact } = tree.pane;
  return { kind: 'leaf', pane: { cwd, title, filePath, treeSeed, treeExact } };
}

function encodeTab(tab: Tab): PersistedTab {
  return {
    kind: tab.kind,
    title: tab.title,
    customTitle: tab.customTitle,
    cwd: tab.cwd,
    tree: encodeTree(tab.paneTree),
    activePaneIndex: Math.max(
      0,
      listPanes(tab.paneTree).findIndex((p) => p.id === tab.activePaneId),
    ),
  };
}

/** The stored form; absent members become undefined, which JSON text leaves out. */
export function encodeTabState(
  workspaces: readonly Workspace[],
  activeWorkspaceId: string,
): PersistedTabState {
  return {
    activeWorkspaceIndex: Math.max(
      0,
      workspaces.findIndex((w) => w.id === activeWorkspaceId),
    ),
    workspaces: workspaces.map((workspace) => ({
      id: workspace.id,
      name: workspace.name,
      activeTabIndex: Math.max(
        0,
        workspace.tabs.findIndex((t) => t.id === workspace.activeTabId),
      ),
      tabs: workspace.tabs.map(encodeTab),
    })),
  };
}

/** A stored value that cannot be used; `where` names the member, as in "workspaces[0].tabs[1]". */
/**
 * More tabs than this in a stored layout is a damaged value, not a workspace someone built: each
 * terminal pane starts a shell at restore, and a value of 20,000 tabs kept spawning them until
 * the page stopped answering.
 */
export const MAX_STORED_TABS = 500;
/** The same for the panes of all tabs together (each a shell, an editor or a file tree). */
export const MAX_STORED_PANES = 1000;

export class StoredLayoutError extends Error {
  constructor(where: string, problem: string) {
    super(`${where}: ${problem}`);
    this.name = 'StoredLayoutError';
  }
}

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function record(value: unknown, where: string): Fields {
  if (!isRecord(value)) throw new StoredLayoutError(where, 'expected an object');
  return value;
}

function optionalText(fields: Fields, key: string, where: string): string | undefined {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string') throw new StoredLayoutError(`${where}.${key}`, 'expected text');
  return value;
}

function optionalIndex(fields: Fields, key: string, where: string): number {
  const value = fields[key];
  if (value === undefined || value === null) return 0;
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new StoredLayoutError(`${where}.${key}`, 'expected a number');
  }
  return Math.trunc(value);
}

/** Out-of-range positions are clamped: a stored index only chooses, it cannot point nowhere. */
function clampIndex(index: number, count: number): number {
  return Math.min(Math.max(index, 0), count - 1);
}

function direction(value: unknown, where: string): SplitDirection {
  if (value === 'vertical' || value === 'horizontal') return value;
  throw new StoredLayoutError(where, `unknown split direction ${JSON.stringify(value)}`);
}

function isSizeList(value: unknown, count: number): value is number[] {
  return (
    Array.isArray(value) &&
    value.length === count &&
    value.every((s) => typeof s === 'number' && Number.isFinite(s) && s >= 0)
  );
}

function decodePane(value: unknown, where: string, makeId: IdMaker): Pane {
  const fields = record(value, where);
  const filePath = optionalText(fields, 'filePath', where);
  const treeSeed = optionalText(fields, 'treeSeed', where);
  const treeExact = fields['treeExact'];
  if (treeExact !== undefined && treeExact !== null && typeof treeExact !== 'boolean') {
    throw new StoredLayoutError(`${where}.treeExact`, 'expected true or false');
  }
  let pane = createPane(
    optionalText(fields, 'cwd', where),
    optionalText(fields, 'title', where),
    makeId,
  );
  if (filePath !== undefined) pane = { ...pane, filePath };
  if (treeSeed !== undefined) pane = { ...pane, treeSeed };
  if (treeExact === true) pane = { ...pane, treeExact };
  return pane;
}

function decodeTree(value: unknown, where: string, makeId: IdMaker): PaneTree {
  const fields = record(value, where);
  if (fields['kind'] === 'leaf')
    return makeLeaf(decodePane(fields['pane'], `${where}.pane`, makeId));
  if (fields['kind'] !== 'split') {
    throw new StoredLayoutError(
      `${where}.kind`,
      `expected "leaf" or "split", got ${JSON.stringify(fields['kind'])}`,
    );
  }
  const children = fields['children'];
  if (!Array.isArray(children) || children.length < 2) {
    throw new StoredLayoutError(
      `${where}.children`,
      'a split needs a list of two or more children',
    );
  }
  if (!isSizeList(fields['sizes'], children.length)) {
    throw new StoredLayoutError(
      `${where}.sizes`,
      `expected ${children.length} sizes, each a number of 0 or more`,
    );
  }
  return {
    kind: 'split',
    id: makeId(),
    direction: direction(fields['direction'], `${where}.direction`),
    children: children.map((child, i) => decodeTree(child, `${where}.children[${i}]`, makeId)),
    sizes: [...fields['sizes']],
  };
}

/** The older tab form: a flat `panes` list laid out in one split. */
function decodeFlatPanes(
  fields: Fields,
  cwd: string | undefined,
  where: string,
  makeId: IdMaker,
): PaneTree {
  const stored = fields['panes'] ?? [];
  if (!Array.isArray(stored)) throw new StoredLayoutError(`${where}.panes`, 'expected a list');
  const panes = stored.map((entry, i) => {
    const paneWhere = `${where}.panes[${i}]`;
    const paneFields = record(entry, paneWhere);
    return createPane(
      optionalText(paneFields, 'cwd', paneWhere),
      optionalText(paneFields, 'title', paneWhere),
      makeId,
    );
  });
  if (panes.length === 0) return makeLeaf(createPane(cwd, undefined, makeId));
  const [only] = panes;
  if (panes.length === 1 && only !== undefined) return makeLeaf(only);
  const storedDirection = fields['splitDirection'] ?? 'vertical';
  const sizes = fields['paneSizes'];
  return {
    kind: 'split',
    id: makeId(),
    direction: direction(storedDirection, `${where}.splitDirection`),
    children: panes.map(makeLeaf),
    sizes: isSizeList(sizes, panes.length) ? [...sizes] : panes.map(() => 100 / panes.length),
  };
}

const defaultTabTitles: Record<TabKind, string> = {
  terminal: 'Terminal',
  editor: 'Editor',
  orchestration: orchestrationTitle,
};

function decodeTab(value: unknown, where: string, makeId: IdMaker): Tab {
  const fields = record(value, where);
  // Tabs written before kinds existed were all terminals.
  const kind = fields['kind'] ?? 'terminal';
  if (!tabKinds.includes(kind as TabKind)) {
    throw new StoredLayoutError(`${where}.kind`, `unknown tab kind ${JSON.stringify(kind)}`);
  }
  const tabKind = kind as TabKind;
  const cwd = optionalText(fields, 'cwd', where);
  const customTitle = optionalText(fields, 'customTitle', where);
  const title = optionalText(fields, 'title', where);
  const tree =
    fields['tree'] === undefined || fields['tree'] === null
      ? decodeFlatPanes(fields, cwd, where, makeId)
      : decodeTree(fields['tree'], `${where}.tree`, makeId);
  const panes = listPanes(tree);
  const active = panes[
    clampIndex(optionalIndex(fields, 'activePaneIndex', where), panes.length)
  ] as Pane;
  let tab: Tab = {
    id: makeId(),
    title: title || defaultTabTitles[tabKind],
    kind: tabKind,
    paneTree: tree,
    activePaneId: active.id,
  };
  if (customTitle) tab = { ...tab, customTitle };
  if (cwd !== undefined) tab = { ...tab, cwd };
  return tab;
}

/**
 * Reads a parsed stored value back into workspaces with fresh tab, pane and split ids, numbering
 * on from the restored tabs and workspaces. Undefined when nothing usable is stored (no workspace
 * with tabs); a StoredLayoutError when a member has the wrong shape.
 */
export function decodeTabState(
  value: unknown,
  makeId: IdMaker = randomId,
): RestoredWindow | undefined {
  const root = record(value, 'stored layout');
  // The oldest form held one workspace's tabs at the top level.
  const older = root['workspaces'] === undefined;
  const storedWorkspaces: unknown = older
    ? [{ name: 'Default', tabs: root['tabs'] ?? [], activeTabIndex: root['activeTabIndex'] }]
    : root['workspaces'];
  if (!Array.isArray(storedWorkspaces))
    throw new StoredLayoutError('workspaces', 'expected a list');

  // Counted before anything is built, so a huge value costs nothing but this count.
  let storedTabCount = 0;
  for (const entry of storedWorkspaces) {
    const tabs = isRecord(entry) ? entry['tabs'] : undefined;
    if (Array.isArray(tabs)) storedTabCount += tabs.length;
  }
  if (storedTabCount > MAX_STORED_TABS) {
    throw new StoredLayoutError(
      'workspaces',
      `${storedTabCount} tabs is more than the ${MAX_STORED_TABS} a layout may hold`,
    );
  }

  let counters: WindowCounters = { terminalTabs: 0, workspaces: 0 };
  const workspaces: Workspace[] = [];
  const seenIds = new Set<string>();
  let paneCount = 0;
  for (const [w, entry] of storedWorkspaces.entries()) {
    const where = `workspaces[${w}]`;
    const fields = record(entry, where);
    const storedTabs = fields['tabs'];
    // A workspace without tabs has nothing to show and is left out.
    if (!Array.isArray(storedTabs) || storedTabs.length === 0) continue;
    counters = { ...counters, workspaces: counters.workspaces + 1 };
    const tabs = storedTabs.map((tab, t) => {
      const decoded = decodeTab(tab, `${where}.tabs[${t}]`, makeId);
      paneCount += listPanes(decoded.paneTree).length;
      if (paneCount > MAX_STORED_PANES) {
        throw new StoredLayoutError(
          `${where}.tabs[${t}]`,
          `more than the ${MAX_STORED_PANES} panes a layout may hold`,
        );
      }
      return decoded;
    });
    counters = {
      ...counters,
      terminalTabs: counters.terminalTabs + tabs.filter((t) => t.kind === 'terminal').length,
    };
    const id = optionalText(fields, 'id', where) || makeId();
    if (seenIds.has(id))
      throw new StoredLayoutError(`${where}.id`, `id ${id} is used by an earlier workspace`);
    seenIds.add(id);
    const active = tabs[
      clampIndex(optionalIndex(fields, 'activeTabIndex', where), tabs.length)
    ] as Tab;
    workspaces.push({
      id,
      name: optionalText(fields, 'name', where) || `Workspace ${counters.workspaces}`,
      tabs,
      activeTabId: active.id,
    });
  }
  if (workspaces.length === 0) return undefined;

  const currentIndex = older ? 0 : optionalIndex(root, 'activeWorkspaceIndex', 'stored layout');
  const restored: RestoredWindow = {
    workspaces,
    activeWorkspaceId: (workspaces[clampIndex(currentIndex, workspaces.length)] as Workspace).id,
    counters,
  };
  const problem = findWindowStateProblem({ ...restored, closedTabs: [] });
  if (problem !== undefined) throw new StoredLayoutError('restored layout', problem);
  return restored;
}
