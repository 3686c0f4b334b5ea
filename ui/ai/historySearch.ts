// The History tab's local ranking of the command history: words of the query found in the
// command, its folder and its output, with a lift for recent and successful runs.
import type { CommandRun } from '../terminal/runs/CommandRun';
import { parseModelJson } from './modelJson';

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

export interface RankCandidate {
  id: string;
  command: string;
  cwd: string;
  output: string;
}

export const RANK_SYSTEM =
  'You are a command history search engine. Given a natural language query and a list of past commands, return a JSON array of IDs ordered by relevance to the query. Only include IDs that are relevant. Output strict JSON array only, no explanation.';

export function rankCandidates(runs: readonly CommandRun[]): RankCandidate[] {
  return runs.slice(0, 20).map((run) => ({
    id: run.id,
    command: run.command,
    cwd: run.cwd,
    output: run.outputExcerpt.slice(0, 80),
  }));
}

export function rankUserText(query: string, candidates: readonly RankCandidate[]): string {
  const lines = candidates.map(
    (c, i) => `[${i}] id=${c.id} cmd="${c.command}" cwd=${c.cwd} out="${c.output}"`,
  );
  return `Query: ${query}\n\nCandidates:\n${lines.join('\n')}`;
}

/** The ids of a ranking answer; the candidates' own order when the answer is unusable. */
export function rankedIds(answer: string, candidates: readonly RankCandidate[]): string[] {
  const fallback = candidates.map((c) => c.id);
  let parsed: unknown = parseModelJson(answer);
  if (!Array.isArray(parsed) && answer.trim().startsWith('[')) {
    try {
      parsed = JSON.parse(answer.trim()) as unknown;
    } catch {
      return fallback;
    }
  }
  return Array.isArray(parsed)
    ? (parsed as unknown[]).filter((id): id is string => typeof id === 'string')
    : fallback;
}

/** The model's order first, then the other local results, at most `limit`. */
export function mergeRanking(
  local: readonly CommandRun[],
  ids: readonly string[],
  limit = 8,
): CommandRun[] {
  const byId = new Map(local.map((run) => [run.id, run]));
  const ranked = ids.flatMap((id) => {
    const run = byId.get(id);
    if (run === undefined) return [];
    byId.delete(id);
    return [run];
  });
  return [...ranked, ...local.filter((run) => byId.has(run.id))].slice(0, limit);
}
