// The session summary of a tab: its facts, and the copy offered to remote viewers while the
// local summary dialog is open.
import { gatherSessionFacts, type SessionFacts } from '../../ai/sessionFacts';
import type { DescribedDialogSpec } from '../../common/dialogs/describedDialogSpec';
import type { CommandRun } from '../../terminal/runs/CommandRun';
import { listPanes } from './paneTree';
import type { Tab } from './tab';

/** What the summary of a tab's session tells, as far as the remote copy shows it. */
export interface SessionFactsSummary {
  readonly title?: string;
  readonly directories: readonly string[];
  readonly commandCount: number;
  readonly milestones: readonly string[];
}

export const SESSION_SUMMARY_DIALOG_ID = 'session-handoff';

export function sessionSummarySpec(facts: SessionFactsSummary): DescribedDialogSpec {
  const parts = [`${facts.commandCount} commands`];
  const directory = facts.directories[0];
  if (directory !== undefined && directory !== '') parts.push(`in ${directory}`);
  if (facts.milestones.length > 0)
    parts.push(
      `\n\nNotable:\n${facts.milestones
        .slice(0, 8)
        .map((m) => `· ${m}`)
        .join('\n')}`,
    );
  return {
    id: SESSION_SUMMARY_DIALOG_ID,
    title: facts.title !== undefined && facts.title !== '' ? facts.title : 'Session summary',
    description: parts.filter((part) => part !== '').join(' '),
    actions: [{ id: 'close', label: 'Close', primary: true }],
  };
}

/** The facts of a tab's session: the history of its panes, under its own or its given title. */
export function sessionFactsForTab(
  tab: Tab,
  history: readonly CommandRun[],
  now: number = Date.now(),
): SessionFacts {
  const panes = new Set(listPanes(tab.paneTree).map((pane) => pane.id));
  return gatherSessionFacts(
    history.filter((run) => panes.has(run.paneId)),
    tab.customTitle ?? tab.title,
    now,
  );
}
