// The History tab's local ranking of the command history: words of the query found in the
// command, its folder and its output, with a lift for recent and successful runs.
import type { CommandRun } from '../terminal/runs/CommandRun';

const HOUR_MS = 3_600_000;

export function searchCommandHistory(
  runs: readonly CommandRun[],
  query: string,
  limit = 8,
  now: number = Date.now(),
): CommandRun[] {
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0)
    return [...runs].sort((a, b) => b.finishedAt - a.finishedAt).slice(0, limit);
  const scored: { run: CommandRun; score: number }[] = [];
  for (const run of runs) {
    const all = [run.command, run.promptLine, run.cwd, run.outputExcerpt, run.title]
      .join('\n')
      .toLowerCase();
    const command = run.command.toLowerCase();
    const cwd = run.cwd.toLowerCase();
    let score = 0;
    for (const word of words) {
      if (all.includes(word)) score += 10;
      if (command.includes(word)) score += 15;
      if (cwd.includes(word)) score += 6;
    }
    score += Math.max(0, 24 - (now - run.finishedAt) / HOUR_MS);
    if (run.exitCode === 0) score += 3;
    if (score > 0) scored.push({ run, score });
  }
  return scored
    .sort((a, b) => b.score - a.score || b.run.finishedAt - a.run.finishedAt)
    .slice(0, limit)
    .map((entry) => entry.run);
}
