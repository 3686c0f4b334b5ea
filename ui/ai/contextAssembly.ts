// What a chat message carries of the user's terminal: tagged sections sized from the context
// budget (what ran since the last reply, the environment, recent commands with failure
// excerpts, related saved chats and, with the room that is left, the screen), and the
// compaction of long chats. Nothing of the terminal goes to a cloud provider while the user has
// turned `allowCloudAiContext` off. Pure functions over plain records and a clock.
import type { SettingsDocument } from '../settings/SettingsDocument';
import { isLocalAiProvider } from '../settings/aiProviders';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { queryKeywords } from './assistantTools';
import {
  budgetFor,
  collapseText,
  compactAndTrim,
  estimateTokens,
  trimToTokens,
  type ContextBudget,
} from './contextBudget';
import type { ChatMessage } from './providerRequest';
import type { SavedChat } from './savedChats';

/** The command history's size rules live with the history itself. */
export { trimRunHistory as compactCommandHistory } from '../terminal/runs/runHistory';

/** What assembly reads of a terminal screen (a `TerminalScreen` has all of it). */
export interface ScreenSource {
  readonly cwd: string;
  readonly title: string;
  readonly isAltScreen: boolean;
  readonly bufferLength: number;
  getBufferRowText(row: number): string;
}

export type ContextSettings = Pick<
  SettingsDocument,
  'aiProvider' | 'allowCloudAiContext' | 'aiContextBudget' | 'storeCommandHistory'
>;

export interface ContextInput {
  settings: ContextSettings;
  terminalState?: ScreenSource | null;
  /** Newest first. */
  commandHistory: readonly CommandRun[];
  paneId?: string;
  /** 50 when not given. */
  screenLines?: number;
  /** The assistant's last reply, 0 when none. */
  lastReplyAt?: number;
  savedThreads?: readonly SavedChat[];
  activeThreadId?: string | null;
  projectLine?: string;
  query?: string;
  focusRun?: CommandRun | null;
  /** The clock, for ages. */
  now: number;
}

export const SECTION = {
  sinceReply: 'since_your_last_reply',
  environment: 'environment',
  recentCommands: 'recent_commands',
  related: 'earlier_conversations',
  screen: 'screen',
  olderTurns: 'earlier_in_this_conversation',
} as const;

const OPENING: Record<string, string> = {
  [SECTION.recentCommands]:
    '<recent_commands note="oldest first; observed from the terminal, not run by you">',
  [SECTION.related]:
    '<earlier_conversations note="from this user\'s saved chats; may or may not be relevant">',
};

function section(tag: string, content: string, opening = OPENING[tag] ?? `<${tag}>`): string {
  return `${opening}\n${content}\n</${tag}>`;
}

/** Whether terminal text may be sent: always to the local server, to a cloud one when allowed. */
export function isContextAllowed(
  settings: Pick<SettingsDocument, 'aiProvider' | 'allowCloudAiContext'>,
): boolean {
  return settings.allowCloudAiContext || isLocalAiProvider(settings.aiProvider);
}

export interface DerivedBudgets {
  budget: ContextBudget;
  threadTokens: number;
  relatedTokens: number;
  sinceReplyTokens: number;
}

export function derivedBudgets(b: ContextBudget): DerivedBudgets {
  return {
    budget: b,
    threadTokens: 2 * b.totalTokens,
    relatedTokens: Math.round(0.3 * b.historyTokens),
    sinceReplyTokens: Math.round(0.4 * b.historyTokens),
  };
}

/** The thread budget of a chat for these settings. */
export function threadTokensFor(
  settings: Pick<SettingsDocument, 'aiContextBudget' | 'aiProvider'>,
) {
  return derivedBudgets(budgetFor(settings.aiContextBudget, isLocalAiProvider(settings.aiProvider)))
    .threadTokens;
}

const statusOf = (run: CommandRun) =>
  run.exitCode === undefined ? 'exit unknown' : run.exitCode === 0 ? 'ok' : `exit ${run.exitCode}`;

export function formatDuration(ms: number): string {
  const d = Math.max(0, ms);
  if (d < 1000) return `${Math.round(d)}ms`;
  if (d < 60_000) return `${(d / 1000).toFixed(1)}s`;
  return `${Math.round(d / 60_000)}m`;
}

export function formatAge(ms: number): string {
  const s = Math.max(0, ms) / 1000;
  if (s < 60) return `${Math.round(s)}s ago`;
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  if (s < 86_400) return `${Math.round(s / 3600)}h ago`;
  return `${Math.round(s / 86_400)}d ago`;
}

const lastLines = (text: string, n: number) =>
  text
    .split('\n')
    .filter((line) => line.trim() !== '')
    .slice(-n);

function sinceReplySection(input: ContextInput, tokens: number): string {
  const lastReplyAt = input.lastReplyAt ?? 0;
  if (lastReplyAt === 0) return '';
  const runs = input.commandHistory
    .filter((run) => run.finishedAt > lastReplyAt)
    .sort((a, b) => a.finishedAt - b.finishedAt)
    .slice(-5);
  if (runs.length === 0) return '';
  const entries = runs.map((run) => {
    let line = `$ ${run.command}`;
    if (run.exitCode === 0) line += ' (ok)';
    else if (run.exitCode !== undefined) {
      line += ` (exit ${run.exitCode})`;
      const tail = lastLines(run.outputExcerpt, 3);
      if (tail.length > 0) line += `\n${tail.join('\n')}`;
    }
    return line;
  });
  return section(SECTION.sinceReply, trimToTokens(entries.join('\n'), tokens, 'tail'));
}

function environmentSection(input: ContextInput): string {
  const lines: string[] = [];
  if (input.projectLine) lines.push(`project: ${input.projectLine}`);
  const screen = input.terminalState;
  if (screen) {
    if (screen.cwd !== '') lines.push(`cwd: ${screen.cwd}`);
    if (screen.title !== '') lines.push(`window title: ${screen.title}`);
    if (screen.isAltScreen)
      lines.push('a full-screen TUI is running, so the screen below is its UI');
  }
  return lines.length === 0 ? '' : section(SECTION.environment, lines.join('\n'));
}

const isInteresting = (run: CommandRun) =>
  run.exitCode !== 0 || run.command.trim().split(/\s+/).length > 1;

/** The runs the recent-commands section lists, oldest first. */
export function chooseRecentRuns(input: ContextInput, count: number): CommandRun[] {
  const chosen: CommandRun[] = [];
  const seen = new Set<string>();
  const take = (run: CommandRun) => {
    if (chosen.length < count && !seen.has(run.id)) {
      seen.add(run.id);
      chosen.push(run);
    }
  };
  if (input.focusRun) take(input.focusRun);
  const history = input.commandHistory;
  for (const run of history) if (run.paneId === input.paneId && isInteresting(run)) take(run);
  for (const run of history) if (isInteresting(run)) take(run);
  for (const run of history) take(run);
  return chosen.sort((a, b) => a.finishedAt - b.finishedAt);
}

/** The focus run's excerpt gets at least this much, however full the section is. */
const FOCUS_EXCERPT_TOKENS = 120;

function recentCommandsSection(input: ContextInput, b: ContextBudget): string {
  if (!input.settings.storeCommandHistory) return '';
  const count = Math.max(3, Math.min(10, Math.floor(b.historyTokens / 20)));
  const runs = chooseRecentRuns(input, count);
  if (runs.length === 0) return '';
  const focusId = input.focusRun?.id;
  const lines = runs.map((run) => {
    const parts = [
      statusOf(run),
      formatDuration(run.finishedAt - run.startedAt),
      formatAge(input.now - run.finishedAt),
    ];
    const where = run.cwd !== '' ? `, in ${run.cwd}` : '';
    const shown = run.command !== '' ? run.command : run.promptLine;
    return `$ ${shown} (${parts.join(', ')}${where})${run.id === focusId ? ' [the run in question]' : ''}`;
  });
  const failed = runs.filter((run) => run.exitCode !== undefined && run.exitCode !== 0).length;
  const left = Math.max(0, b.historyTokens - estimateTokens(lines.join('\n')));
  const share = failed === 0 ? 0 : Math.floor(left / failed);
  const entries = runs.map((run, i) => {
    if (run.exitCode === 0) return lines[i];
    const tokens = run.id === focusId ? Math.max(FOCUS_EXCERPT_TOKENS, share) : share;
    // Without a share nothing is added: a cut to no room would still keep a few lines.
    if (tokens <= 0) return lines[i];
    const excerpt = compactAndTrim(run.outputExcerpt, tokens, 'tail');
    return excerpt === '' ? lines[i] : `${lines[i]}\n${excerpt}`;
  });
  return section(SECTION.recentCommands, entries.join('\n\n'));
}

const DAY_MS = 86_400_000;
const collapseSpace = (text: string) => text.replace(/\s+/g, ' ').trim();

function relatedSection(input: ContextInput, tokens: number): string {
  const keywords = queryKeywords(input.query ?? '');
  if (keywords.length === 0) return '';
  const scored = (input.savedThreads ?? [])
    .filter((chat) => chat.id !== input.activeThreadId)
    .map((chat) => {
      const text = chat.messages.map((m) => m.content.toLowerCase()).join('\n');
      const ageDays = Math.max(0, input.now - chat.updatedAt) / DAY_MS;
      const found = keywords.filter((word) => text.includes(word)).length;
      return { chat, score: found - Math.min(2, ageDays / 14), ageDays };
    })
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score)
    .slice(0, 2);
  if (scored.length === 0) return '';
  const share = Math.floor(tokens / scored.length);
  const entries = scored.map(({ chat, ageDays }) => {
    const days = Math.floor(ageDays);
    const when = days === 0 ? 'today' : `${days}d ago`;
    const body = chat.messages
      .slice(-2)
      .map((m) => `${m.role}: ${collapseSpace(m.content)}`)
      .join('\n');
    return trimToTokens(`[${when}] ${chat.title}\n${body}`, share, 'head');
  });
  return section(SECTION.related, entries.join('\n\n'));
}

/** Screen lines this short carry nothing a model can use. */
const MIN_SCREEN_CHARS = 24;
/** Head lines at least this long are worth not repeating from the screen. */
const REPEAT_LINE_CHARS = 12;

function screenLinesOf(screen: ScreenSource, n: number): string {
  const out: string[] = [];
  for (let row = screen.bufferLength - 1; row >= 0 && out.length < n; row--) {
    const text = screen.getBufferRowText(row).trimEnd();
    if (text !== '') out.push(text);
  }
  return out.reverse().join('\n');
}

function screenSection(input: ContextInput, b: ContextBudget, head: string): string {
  const screen = input.terminalState;
  if (!screen) return '';
  const room = Math.min(b.screenTokens, Math.max(0, b.totalTokens - estimateTokens(head)));
  if (room <= 0) return '';
  const count = Math.min(input.screenLines ?? 50, Math.max(10, Math.floor((room * 4) / 40)));
  const seen = new Set(
    head
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line.length > REPEAT_LINE_CHARS),
  );
  const lines = collapseText(screenLinesOf(screen, count))
    .split('\n')
    .filter((line) => !seen.has(line.trim()));
  const text = lines.join('\n');
  if (text.trim().length < MIN_SCREEN_CHARS) return '';
  return section(SECTION.screen, trimToTokens(text, room, 'tail'));
}

/** The context text of one request; empty when nothing may or can be sent. */
export function assembleContext(input: ContextInput): string {
  const { settings } = input;
  if (!isContextAllowed(settings)) return '';
  const derived = derivedBudgets(
    budgetFor(settings.aiContextBudget, isLocalAiProvider(settings.aiProvider)),
  );
  const b = derived.budget;
  const head = [
    sinceReplySection(input, derived.sinceReplyTokens),
    environmentSection(input),
    recentCommandsSection(input, b),
    relatedSection(input, derived.relatedTokens),
  ]
    .filter((part) => part !== '')
    .join('\n\n');
  return [head, screenSection(input, b, head)].filter((part) => part !== '').join('\n\n');
}

/** Every message costs a few tokens of framing beside its text. */
const MESSAGE_OVERHEAD = 4;
const ALWAYS_KEPT = 4;
const SUMMARY_LINE_CHARS = 120;

/** The chat messages to send: the newest turns within the thread budget, the rest summarised. */
export function compactConversation(
  messages: readonly ChatMessage[],
  threadTokens: number,
): ChatMessage[] {
  const limit = Math.max(1, Math.round(0.75 * threadTokens));
  let total = 0;
  let start = messages.length;
  while (start > 0) {
    const cost = estimateTokens(messages[start - 1]?.content ?? '') + MESSAGE_OVERHEAD;
    const kept = messages.length - start;
    if (kept >= ALWAYS_KEPT && total + cost > limit) break;
    total += cost;
    start--;
  }
  const kept = messages.slice(start);
  if (start === 0) return kept;
  const summary = messages
    .slice(0, start)
    .map((m) => {
      const text = collapseSpace(m.content);
      const cut = text.length > SUMMARY_LINE_CHARS ? `${text.slice(0, SUMMARY_LINE_CHARS)}…` : text;
      return `- ${m.role}: ${cut}`;
    })
    .join('\n');
  const cut = trimToTokens(summary, Math.max(80, Math.round(0.25 * threadTokens)), 'head');
  return [
    {
      role: 'user',
      content: section(SECTION.olderTurns, cut, `<${SECTION.olderTurns} count="${start}">`),
    },
    ...kept,
  ];
}
