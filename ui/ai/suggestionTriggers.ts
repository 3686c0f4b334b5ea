// When the assistant may speak up unasked, and about what: the blocker read from the settings,
// and the occasion (trigger) that a finished command, an ended shell or a repository gives, with
// the question put to the model. Pure functions over records and a clock.
import { hasRequiredAiCredentials } from '../settings/apiKeyPresence';
import { isLocalAiProvider } from '../settings/aiProviders';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { CommandRun } from '../terminal/runs/CommandRun';
import type { RunIssue } from './assistantHooks';
import { isContextAllowed } from './contextAssembly';
import { compactAndTrim } from './contextBudget';
import { commandName } from './runIssues';

export type TriggerKind =
  | 'command-not-found'
  | 'permission-denied'
  | 'repeated-failure'
  | 'test-failure'
  | 'build-failure'
  | 'command-failed'
  | 'session-ended'
  | 'repo-context';

export interface SuggestionTrigger {
  kind: TriggerKind;
  /** The card's heading. */
  label: string;
  /** The question put to the model. */
  prompt: string;
  /** Identifies the occasion: the same signature is not spoken about twice within its cool-down. */
  signature: string;
  /** How long the signature cools down; 10 minutes when not given. */
  cooldownMs?: number;
  /** Context that goes with the prompt beside the terminal's (the servers' lookups). */
  extraContext?: string;
}

export type SuggestionBlocker = 'disabled' | 'local-only' | 'no-credentials' | 'context-disabled';

export function suggestionBlocker(
  settings: SettingsDocument,
  hasCredentials: (s: SettingsDocument) => boolean = hasRequiredAiCredentials,
): SuggestionBlocker | null {
  if (!settings.aiAutoSuggestions) return 'disabled';
  if (settings.localAiOnly && !isLocalAiProvider(settings.aiProvider)) return 'local-only';
  if (!hasCredentials(settings)) return 'no-credentials';
  // Every trigger's prompt quotes the terminal: none goes to a cloud provider unless allowed.
  if (!isContextAllowed(settings)) return 'context-disabled';
  return null;
}

/** Failures of the same program within this window count as one repeated failure. */
export const REPEAT_WINDOW_MS = 600_000;
const OUTPUT_TOKENS = 250;
const LONG_OUTPUT_TOKENS = 400;
const SIGNATURE_COMMAND_CHARS = 120;

const TEST_FAILURE = [
  /\b\d+ (?:tests? )?failed\b/i,
  /\bfailures?:\s*[1-9]/i,
  /\btest result: FAILED\b/,
  /^FAIL\b/m,
  /\bAssertionError\b/,
];
const BUILD_FAILURE = [
  /\berror\[E\d+\]/,
  /\bcompilation (?:failed|terminated)\b/i,
  /\bbuild failed\b/i,
  /\bsyntax error\b/i,
  /\bcannot find module\b/i,
  /\bundefined reference to\b/i,
  /\bTS\d{4}:/,
];

const failed = (run: CommandRun) => run.exitCode !== undefined && run.exitCode !== 0;

export function runTrigger(
  run: CommandRun,
  issue: RunIssue | null,
  history: readonly CommandRun[],
  now: number,
): SuggestionTrigger | null {
  const command = run.command.trim();
  if (command === '') return null;
  const excerpt = run.outputExcerpt.trim();
  const output = (tokens = OUTPUT_TOKENS) => compactAndTrim(excerpt, tokens);
  const signatureOf = (kind: TriggerKind) =>
    `${kind}:${run.cwd}:${command.slice(0, SIGNATURE_COMMAND_CHARS)}`;
  const make = (kind: TriggerKind, label: string, prompt: string): SuggestionTrigger => ({
    kind,
    label,
    prompt,
    signature: signatureOf(kind),
  });
  const commandLine = `$ ${command} (exit ${String(run.exitCode)})`;

  if (issue?.kind === 'command_not_found')
    return make(
      'command-not-found',
      'Command not found',
      `The command \`${command}\` was not found in ${run.cwd || 'the current directory'}. ` +
        `Say what the user most likely meant or what provides it. Output:\n${output()}`,
    );
  if (issue?.kind === 'permission_denied')
    return make(
      'permission-denied',
      'Permission denied',
      'This command hit a permissions error. Explain which permission is missing and the least ' +
        'privileged way to proceed — do not reach for sudo unless the output shows it is the ' +
        `actual answer.\n\n$ ${command}\n${output()}`,
    );
  if (!failed(run)) return null;

  const name = commandName(command);
  if (name !== '') {
    const earlier = history.filter(
      (other) =>
        other.id !== run.id &&
        failed(other) &&
        now - other.finishedAt < REPEAT_WINDOW_MS &&
        commandName(other.command) === name,
    ).length;
    if (earlier >= 2) {
      const times = earlier + 1;
      return make(
        'repeated-failure',
        `Failed ${times} times`,
        `\`${name}\` has now failed ${times} times in the last few minutes, so the obvious fix is ` +
          'not working. Look for what the attempts have in common rather than restating the ' +
          `error.\n\n${commandLine}\n${output()}`,
      );
    }
  }
  if (TEST_FAILURE.some((pattern) => pattern.test(excerpt)))
    return make(
      'test-failure',
      'Tests failed',
      'A test run failed. Name which test or assertion failed and the most likely reason, from ' +
        `the output only.\n\n${commandLine}\n${output(LONG_OUTPUT_TOKENS)}`,
    );
  if (BUILD_FAILURE.some((pattern) => pattern.test(excerpt)))
    return make(
      'build-failure',
      'Build failed',
      'A build or compile step failed. Point at the first real error — not the summary line at ' +
        `the end — and what it means.\n\n${commandLine}\n${output(LONG_OUTPUT_TOKENS)}`,
    );
  if (issue !== null)
    return make(
      'command-failed',
      issue.title,
      'This command failed. Explain what went wrong and the next thing worth checking.' +
        `\n\n${commandLine}\n${output()}`,
    );
  return null;
}

export function shellEndedTrigger(paneId: string, code?: number, signal?: string) {
  const how =
    signal !== undefined && signal !== ''
      ? `killed by ${signal}`
      : code !== undefined
        ? `exit code ${code}`
        : 'unknown';
  const what = signal !== undefined && signal !== '' ? signal : (code ?? 'unknown');
  return {
    kind: 'session-ended',
    label: 'Shell exited',
    prompt:
      `The shell in this pane ended on its own (${how}) rather than the user typing exit. From ` +
      'the last output on screen, say what most likely ended it — a dropped connection, a ' +
      'killed process, a crash in something the user was running — and what would tell them ' +
      'for sure.',
    signature: `session-ended:${paneId}:${String(what)}`,
  } satisfies SuggestionTrigger;
}

/** A repository the user's own tools know about: looked at again at most once an hour. */
export const REPO_COOLDOWN_MS = 3_600_000;

export function repoTrigger(request: {
  root: string;
  repoName: string;
  summaryLine: string;
  hasNews: boolean;
  context: string;
}): SuggestionTrigger {
  const { repoName, summaryLine, hasNews } = request;
  return {
    kind: 'repo-context',
    label: hasNews ? `New in ${repoName}` : `Context for ${repoName}`,
    prompt:
      `The user just moved into the ${repoName} repository` +
      (summaryLine !== '' ? ` (${summaryLine})` : '') +
      '. Their own tools returned the results below. ' +
      (hasNews
        ? 'Some of the results below are marked as new since the user was last in this repository — lead with those.'
        : 'This is the first time pendra has looked this project up.') +
      ' If there is something they would want to know before starting work — an open ticket, a ' +
      'recent decision, work already underway — say it in one line. If the results are not ' +
      'clearly about this repository, say so with low confidence rather than guessing.',
    signature: repoSignature(request.root),
    cooldownMs: REPO_COOLDOWN_MS,
    extraContext: request.context,
  };
}

export const repoSignature = (root: string) => `repo-context:${root}`;
