// What end-to-end tests and benchmarks read of the workspace shell, published on
// `window.__pendraShell` only while the page is driven by WebDriver (`navigator.webdriver`):
// the window state, each terminal pane's screen by pane id, and the shell's operations (the
// entry points keys and the menu will use).
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { listPanes, type PaneTree } from './model/paneTree';
import type { PanelState } from './model/panels';
import type { WindowState } from './model/windowState';
import type { ShellOperations } from './shellOperations';

export interface ShellTestSources {
  state(): WindowState;
  screen(paneId: string): TerminalScreen | undefined;
  panels(): PanelState;
  operations: ShellOperations;
  commandHistory(): readonly CommandRun[];
}

/** A tree as text: pane ids for leaves, "v"/"h" with rounded sizes for splits. */
function treeText(tree: PaneTree): string {
  if (tree.kind === 'leaf') return tree.pane.id;
  const sizes = tree.sizes.map((s) => Math.round(s)).join(',');
  return `${tree.direction === 'vertical' ? 'v' : 'h'}[${sizes}](${tree.children.map(treeText).join(',')})`;
}

export interface ShellTestHook {
  /** Workspaces, tabs and panes as plain data. */
  layout(): unknown;
  /** The visible rows of a pane's screen, trailing blanks removed; null for an unknown pane. */
  lines(paneId: string): string[] | null;
  size(paneId: string): { rows: number; cols: number } | null;
  cursorRow(paneId: string): number | null;
  isAtPrompt(paneId: string): boolean;
  /** A pane's live screen, for benchmarks that time its operations in the page. */
  screen(paneId: string): TerminalScreen | null;
  /** The folder the pane's shell reports. */
  cwd(paneId: string): string | null;
  /** Which panels and dialogs the window's actions opened. */
  panels(): PanelState;
  operations: ShellOperations;
  /** The recorded command runs, newest first. */
  commandHistory(): readonly CommandRun[];
}

declare global {
  interface Window {
    __pendraShell?: ShellTestHook;
  }
}

export function publishShellForTests(sources: ShellTestSources): () => void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return () => {};
  const hook: ShellTestHook = {
    layout: () => {
      const state = sources.state();
      return {
        activeWorkspaceId: state.activeWorkspaceId,
        workspaces: state.workspaces.map((w) => ({
          id: w.id,
          name: w.name,
          activeTabId: w.activeTabId,
          tabs: w.tabs.map((t) => ({
            id: t.id,
            title: t.title,
            customTitle: t.customTitle ?? null,
            cwd: t.cwd ?? null,
            activePaneId: t.activePaneId,
            tree: treeText(t.paneTree),
            panes: listPanes(t.paneTree).map((p) => ({
              id: p.id,
              title: p.title,
              cwd: p.cwd ?? null,
              filePath: p.filePath ?? null,
              treeSeed: p.treeSeed ?? null,
            })),
          })),
        })),
      };
    },
    lines: (paneId) => {
      const screen = sources.screen(paneId);
      return screen ? screen.getVisibleGrid().map((cells) => screen.visibleRowText(cells)) : null;
    },
    size: (paneId) => {
      const screen = sources.screen(paneId);
      return screen ? { rows: screen.rows, cols: screen.cols } : null;
    },
    cursorRow: (paneId) => sources.screen(paneId)?.cursor.row ?? null,
    isAtPrompt: (paneId) => sources.screen(paneId)?.isAtPrompt() ?? false,
    screen: (paneId) => sources.screen(paneId) ?? null,
    cwd: (paneId) => sources.screen(paneId)?.cwd ?? null,
    panels: sources.panels,
    operations: sources.operations,
    commandHistory: () => sources.commandHistory().map((run) => ({ ...run })),
  };
  Object.freeze(hook);
  window.__pendraShell = hook;
  return () => {
    if (window.__pendraShell === hook) delete window.__pendraShell;
  };
}
