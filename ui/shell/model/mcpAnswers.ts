// Answers to the questions that pendra's MCP server asks the window about its panes: which
// panes are open, what one terminal pane shows, and whether the person lets an agent read a
// pane. Pure functions over a view of the shell's state, so they run without a window.
import type { DescribedDialogSpec } from './describedDialog';
import { paneKind, type Pane } from './pane';

export interface McpAsk {
  readonly id: number;
  readonly kind: string;
  readonly pane?: string;
  /** For "consent": the name the agent's client gave itself. */
  readonly client?: string;
}

/** The visible rows of a terminal pane, as the pane shows them now. */
export interface McpScreen {
  readonly rows: number;
  getVisibleRowText(screenRow: number): string;
}

export interface McpTabView {
  readonly id: string;
  readonly title: string;
  readonly activePaneId: string;
  readonly panes: readonly Pane[];
}

export interface McpShellView {
  readonly tabs: readonly McpTabView[];
  readonly activeTabId: string;
  screenFor(paneId: string): McpScreen | undefined;
}

export interface McpPaneEntry {
  readonly id: string;
  readonly title: string;
  readonly kind: 'tree' | 'editor' | 'terminal';
  readonly focused: boolean;
}

export type McpAnswer =
  | { readonly id: number; readonly result: unknown }
  | { readonly id: number; readonly error: string };

/** The question in an event payload, or undefined when it is not one. */
export function parseMcpAsk(payload: unknown): McpAsk | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const record = payload as Record<string, unknown>;
  const { id, kind, pane, client } = record;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) return undefined;
  if (typeof kind !== 'string') return undefined;
  return {
    id,
    kind,
    ...(typeof pane === 'string' ? { pane } : {}),
    ...(typeof client === 'string' ? { client } : {}),
  };
}

function mcpPaneKind(pane: Pane): McpPaneEntry['kind'] {
  const kind = paneKind(pane);
  return kind === 'file-tree' ? 'tree' : kind;
}

function entryTitle(tabTitle: string, pane: Pane): string {
  const paneTitle = pane.title.trim() || mcpPaneKind(pane);
  const tab = tabTitle.trim() || 'Tab';
  return paneTitle === tab ? paneTitle : `${tab} \u2014 ${paneTitle}`;
}

/** Every pane of every tab, in tab order and tree order; the active tab's active pane has focus. */
export function listPanesForMcp(tabs: readonly McpTabView[], activeTabId: string): McpPaneEntry[] {
  return tabs.flatMap((tab) =>
    tab.panes.map((pane) => ({
      id: pane.id,
      title: entryTitle(tab.title, pane),
      kind: mcpPaneKind(pane),
      focused: tab.id === activeTabId && pane.id === tab.activePaneId,
    })),
  );
}

/** The rows in view, trailing white space and empty rows at the bottom removed. */
export function screenTextForMcp(screen: McpScreen): string {
  const rows: string[] = [];
  for (let row = 0; row < screen.rows; row++) rows.push(screen.getVisibleRowText(row).trimEnd());
  while (rows.length > 0 && rows[rows.length - 1] === '') rows.pop();
  return rows.join('\n');
}

/** The answer to a question about panes or a screen. */
export function answerMcpAsk(question: McpAsk, view: McpShellView): McpAnswer {
  const { id } = question;
  if (question.kind === 'panes') {
    return { id, result: { panes: listPanesForMcp(view.tabs, view.activeTabId) } };
  }
  if (question.kind === 'screen') {
    if (question.pane === undefined || question.pane === '')
      return { id, error: 'no pane was named' };
    const screen = view.screenFor(question.pane);
    if (screen === undefined) return { id, error: `pane ${question.pane} has no terminal screen` };
    return { id, result: { screen: screenTextForMcp(screen) } };
  }
  return { id, error: `pendra cannot answer "${question.kind}"` };
}

export const mcpConsentDialogId = 'mcp-pane-consent';
// A client's own name is shown as it gave it, up to this many characters.
const clientNameLimit = 80;

/**
 * The question put to the person before an agent reads a pane; undefined when the pane is not
 * in this window (the window that holds it asks).
 */
export function mcpConsentDialog(
  question: McpAsk,
  view: McpShellView,
): DescribedDialogSpec | undefined {
  if (question.kind !== 'consent' || question.pane === undefined) return undefined;
  for (const tab of view.tabs) {
    const pane = tab.panes.find((p) => p.id === question.pane);
    if (pane === undefined) continue;
    const client = [...(question.client ?? '').trim()].slice(0, clientNameLimit).join('');
    const paneTitle = pane.title.trim() || mcpPaneKind(pane);
    return {
      id: mcpConsentDialogId,
      title: 'Let an agent read this pane?',
      description:
        `${client === '' ? 'An agent' : client} asks to read the pane \u201c${paneTitle}\u201d ` +
        `in the tab \u201c${tab.title.trim() || 'Tab'}\u201d. What is on its screen will be sent to ` +
        `the agent\u2019s model, including anything already printed there. This lasts until the ` +
        `agent disconnects.`,
      fields: [],
      actions: [
        { id: 'deny', label: 'Deny', variant: 'outline' },
        { id: 'allow', label: 'Allow', variant: 'default' },
      ],
    };
  }
  return undefined;
}
