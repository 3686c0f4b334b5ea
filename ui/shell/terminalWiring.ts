// What the workspace shell does with its terminal panes' prompt marks and folders, apart from
// React: every 1.5 s the run tracker turns new marks into CommandRun records, which go to the
// assistant's hooks, to a desktop notification when their pane is not the one in front, and to
// the history; and folder changes ask, debounced, for the repository around them.

import type { AssistantHooks, RunIssue } from '../ai/assistantHooks';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import {
  notifyBackgroundCommand,
  type NotificationService,
} from '../terminal/runs/backgroundNotification';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { CommandRunTracker } from '../terminal/runs/runTracker';

/** How often the tracker reads the screens' marks. */
export const RUN_TRACKER_INTERVAL_MS = 1500;
/** Folder changes this close together lead to one repository lookup, for the newest. */
export const REPO_CONTEXT_DEBOUNCE_MS = 1500;

export interface WiringDependencies {
  screens(): Iterable<readonly [string, TerminalScreen]>;
  settings(): SettingsDocument;
  /** The pane in front: the active pane of the shown tab. */
  activePaneId(): string | undefined;
  /** The title of the tab holding a pane ("" when none). */
  tabTitleOf(paneId: string): string;
  history(): readonly CommandRun[];
  hooks(): AssistantHooks;
  notifications(): NotificationService | null;
  /** The root of the git repository holding a folder; rejects outside one. */
  repoRoot(folder: string): Promise<string>;
  now?(): number;
}

export interface TickResult {
  /** Runs of this tick, newest first. */
  runs: CommandRun[];
  /** The issue of each pane that finished a command in this tick (null: none found). */
  issues: Map<string, RunIssue | null>;
}

export class TerminalWiring {
  readonly tracker = new CommandRunTracker();
  private repoTimer: ReturnType<typeof setTimeout> | null = null;
  /** Repository roots by folder for the shell's life; null where there is none. */
  private readonly roots = new Map<string, string | null>();

  constructor(private readonly deps: WiringDependencies) {}

  tick(): TickResult {
    const deps = this.deps;
    const collected = this.tracker.poll(deps.screens(), deps.now?.() ?? Date.now());
    const issues = new Map<string, RunIssue | null>();
    if (collected.length === 0) return { runs: [], issues };
    const hooks = deps.hooks();
    const settings = deps.settings();
    const screens = new Map(deps.screens());
    let history = deps.history();
    for (const run of collected) {
      const issue = hooks.classifyFailedCommand?.(run) ?? null;
      issues.set(run.paneId, issue);
      history = [run, ...history];
      const tabTitle = deps.tabTitleOf(run.paneId);
      hooks.suggestFromRun?.({
        run,
        issue,
        history,
        settings,
        terminalState: screens.get(run.paneId),
        tabTitle,
      });
      if (run.paneId !== deps.activePaneId())
        void notifyBackgroundCommand(
          deps.notifications(),
          run,
          tabTitle,
          settings.notificationPermissionPromptDismissed === true,
        );
    }
    // Runs read in one tick share their end time; the later one still comes first.
    const runs = collected
      .slice()
      .reverse()
      .sort((a, b) => b.finishedAt - a.finishedAt);
    return { runs, issues };
  }

  /** After a folder change: one lookup 1.5 s after the last change, when the assistant wants it. */
  scheduleRepoContext(paneId: string, folder: string): void {
    const settings = this.deps.settings();
    const suggest = this.deps.hooks().suggestRepoContext;
    if (folder === '' || !suggest || settings.aiAutoSuggestions !== true) return;
    if (!Array.isArray(settings.aiContextServers) || settings.aiContextServers.length === 0) return;
    if (this.repoTimer !== null) clearTimeout(this.repoTimer);
    this.repoTimer = setTimeout(() => {
      this.repoTimer = null;
      void this.offerRepoContext(paneId, folder);
    }, REPO_CONTEXT_DEBOUNCE_MS);
  }

  private async offerRepoContext(paneId: string, folder: string): Promise<void> {
    let root = this.roots.get(folder);
    if (root === undefined) {
      root = await this.deps.repoRoot(folder).then(
        (text) => (text.trim() === '' ? null : text.trim()),
        () => null,
      );
      this.roots.set(folder, root);
    }
    if (root === null) return;
    const repoName = root.replace(/\/+$/, '').split('/').pop() ?? '';
    if (repoName === '') return;
    const deps = this.deps;
    deps.hooks().suggestRepoContext?.({
      paneId,
      tabTitle: deps.tabTitleOf(paneId),
      cwd: root,
      repoName,
      history: deps.history(),
      settings: deps.settings(),
      terminalState: new Map(deps.screens()).get(paneId),
    });
  }

  dispose(): void {
    if (this.repoTimer !== null) clearTimeout(this.repoTimer);
    this.repoTimer = null;
  }
}
