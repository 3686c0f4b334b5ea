// What a tab's session did, read from its command runs: where it worked, what it changed, which
// branches it switched to and what was still failing at the end; and the fact sheet a hand-off
// note is written from. Pure functions over the runs and a clock.
import type { CommandRun } from '../terminal/runs/CommandRun';
import { compactAndTrim } from './contextBudget';

export interface UnresolvedCommand {
  command: string;
  excerpt: string;
}

export interface SessionFacts {
  title: string;
  /** The folders with the most runs, most first. */
  directories: string[];
  startedAt: number;
  endedAt: number;
  commandCount: number;
  /** Successful commands that changed something, first occurrences in order. */
  milestones: string[];
  /** Failing commands that never succeeded later, the last ones. */
  unresolved: UnresolvedCommand[];
  /** Branches switched to, first occurrences. */
  branches: string[];
}

const MAX_DIRECTORIES = 3;
const MAX_MILESTONES = 12;
const MAX_UNRESOLVED = 3;
const MAX_BRANCHES = 5;
/** A failing command's output in the fact sheet: enough to name the error. */
const UNRESOLVED_TOKENS = 80;
/** A session worth writing up did something, or at least this much. */
const WORTHWHILE_COMMANDS = 5;

const MILESTONES = [
  /^git\s+(commit|merge|rebase|push|revert|tag|cherry-pick)\b/,
  /^git\s+(checkout|switch)\s+-b\b/,
  /^(npm|pnpm|yarn|bun)\s+(run\s+)?(build|test|publish|deploy)\b/,
  /^cargo\s+(build|test|publish|install)\b/,
  /^(make|docker|kubectl|terraform|gh)\b/,
  /^(pytest|go\s+test|mvn|gradle)\b/,
];
const BRANCH = /git\s+(?:checkout|switch)\s+(?:-b\s+)?([A-Za-z0-9._/-]+)/;

const pushOnce = (list: string[], value: string, limit: number) => {
  if (list.length < limit && !list.includes(value)) list.push(value);
};

export function gatherSessionFacts(
  runs: readonly CommandRun[],
  title: string,
  now: number = Date.now(),
): SessionFacts {
  const ordered = [...runs].sort((a, b) => a.startedAt - b.startedAt);
  const perFolder = new Map<string, number>();
  const succeeded = new Set<string>();
  const milestones: string[] = [];
  const branches: string[] = [];
  for (const run of ordered) {
    const command = run.command.trim();
    if (run.cwd !== '') perFolder.set(run.cwd, (perFolder.get(run.cwd) ?? 0) + 1);
    const branch = BRANCH.exec(command)?.[1];
    if (branch !== undefined) pushOnce(branches, branch, MAX_BRANCHES);
    if (run.exitCode !== 0) continue;
    succeeded.add(command);
    if (MILESTONES.some((pattern) => pattern.test(command)))
      pushOnce(milestones, command, MAX_MILESTONES);
  }
  const unresolved = ordered
    .filter(
      (run) =>
        run.exitCode !== undefined && run.exitCode !== 0 && !succeeded.has(run.command.trim()),
    )
    .slice(-MAX_UNRESOLVED)
    .map((run) => ({
      command: run.command.trim(),
      excerpt: compactAndTrim(run.outputExcerpt, UNRESOLVED_TOKENS),
    }));
  return {
    title,
    // A stable sort: folders with as many runs keep the order they were first used in.
    directories: [...perFolder]
      .sort((a, b) => b[1] - a[1])
      .slice(0, MAX_DIRECTORIES)
      .map(([folder]) => folder),
    startedAt: ordered[0]?.startedAt ?? now,
    endedAt: ordered.at(-1)?.finishedAt ?? now,
    commandCount: ordered.length,
    milestones,
    unresolved,
    branches,
  };
}

export function isWorthHandoff(facts: SessionFacts): boolean {
  return facts.milestones.length > 0 || facts.commandCount >= WORTHWHILE_COMMANDS;
}

function durationText(facts: SessionFacts): string {
  const minutes = Math.max(1, Math.round((facts.endedAt - facts.startedAt) / 60_000));
  return minutes < 60 ? `${minutes} minutes` : `${(minutes / 60).toFixed(1)} hours`;
}

export function factSheet(facts: SessionFacts): string {
  const lines = [
    `Session: ${facts.title}`,
    `Duration: ${durationText(facts)} across ${facts.commandCount} commands`,
  ];
  if (facts.directories.length > 0) lines.push(`Directories: ${facts.directories.join(', ')}`);
  if (facts.branches.length > 0) lines.push(`Branches touched: ${facts.branches.join(', ')}`);
  if (facts.milestones.length > 0)
    lines.push(
      'Commands that changed something (in order):',
      ...facts.milestones.map((m) => `- ${m}`),
    );
  if (facts.unresolved.length > 0) {
    lines.push('Still failing at the end:');
    for (const { command, excerpt } of facts.unresolved)
      lines.push(
        `- ${command}`,
        ...(excerpt === '' ? [] : excerpt.split('\n').map((line) => `  ${line}`)),
      );
  } else lines.push('Nothing was left failing at the end of the session.');
  return lines.join('\n');
}
