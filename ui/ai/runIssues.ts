// What a finished command's output says went wrong: the first matching rule names the issue the
// AI panel offers to explain. Pure: reads only the run.
import type { CommandRun } from '../terminal/runs/CommandRun';
import type { RunIssue } from './assistantHooks';

// The command line reader is shared with the terminal's command help, under the assistant's names.
export {
  commandNameOf as commandName,
  tokenizeCommandLine as commandTokens,
} from '../terminal/help/commandLine';

export type IssueKind =
  | 'command_not_found'
  | 'permission_denied'
  | 'missing_path'
  | 'traceback'
  | 'git_error'
  | 'runtime_error';

interface IssueRule {
  kind: IssueKind;
  matches(text: string, run: CommandRun): boolean;
  title: string;
  summary: string;
  opening: string;
}

const hasAny = (text: string, needles: readonly string[]) => needles.some((n) => text.includes(n));
const failedWithCode = (run: CommandRun) => run.exitCode !== undefined && run.exitCode !== 0;

// In order: the first rule that matches wins. Only the last one looks at the exit code.
const RULES: readonly IssueRule[] = [
  {
    kind: 'command_not_found',
    matches: (t) =>
      hasAny(t, ['command not found', 'unknown command', 'the following command was not found']),
    title: 'Command not found',
    summary:
      'The shell could not find the command. This is usually a typo, missing install, or PATH problem.',
    opening:
      'Explain why this shell command was not found, then offer the safest next step if one is clear.',
  },
  {
    kind: 'permission_denied',
    matches: (t) => t.includes('permission denied'),
    title: 'Permission denied',
    summary:
      'The command hit a permissions problem. This may be a file mode, ownership, or sandboxing issue.',
    opening:
      'Explain this permission error and suggest the safest fix without assuming sudo is the right answer.',
  },
  {
    kind: 'missing_path',
    matches: (t) => t.includes('no such file or directory'),
    title: 'Missing file or directory',
    summary:
      'The command references a path that does not exist or is not reachable from the current working directory.',
    opening:
      'Explain this missing file or directory error and the path assumptions it depends on. Offer likely next checks if they are clear.',
  },
  {
    kind: 'traceback',
    matches: (t) => t.includes('traceback (most recent call last)'),
    title: 'Python traceback detected',
    summary: 'A Python exception was detected in the terminal output.',
    opening:
      'Explain this Python traceback briefly, identify the likely root cause, and offer the next debugging step.',
  },
  {
    kind: 'git_error',
    matches: (t) => hasAny(t, ['fatal:', 'git error']),
    title: 'Git error detected',
    summary:
      'Git reported an error. This is often caused by branch state, remotes, auth, or local changes.',
    opening:
      'Explain this Git error, name the state Git appears to be in, and offer the safest next step.',
  },
  {
    kind: 'runtime_error',
    matches: (t, run) =>
      failedWithCode(run) && hasAny(t, ['error:', 'panic:', 'exception', 'failed', 'failure']),
    title: 'Command failed',
    summary: 'The last command exited with an error and produced output that looks actionable.',
    opening: 'Explain why this command failed and offer the most likely next check or fix.',
  },
];

export function classifyRun(run: CommandRun): RunIssue | null {
  const text = `${run.command}\n${run.outputExcerpt}`.toLowerCase();
  if (text.trim() === '') return null;
  const rule = RULES.find((r) => r.matches(text, run));
  if (rule === undefined) return null;
  const command = run.command !== '' ? run.command : run.promptLine;
  const exitLine = rule.kind === 'runtime_error' ? `\nExit code: ${String(run.exitCode)}` : '';
  return {
    runId: run.id,
    kind: rule.kind,
    title: rule.title,
    summary: rule.summary,
    excerpt: run.outputExcerpt,
    suggestedPrompt: `${rule.opening}\n\nCommand: ${command}${exitLine}\n\nOutput:\n${run.outputExcerpt}`,
  };
}
