// The command history's size rules: a count limit, shorter excerpts for older runs, and a cap on
// the stored JSON so that browser storage never fills up with output.

import type { CommandRun } from './CommandRun';

export const HISTORY_DEFAULT_LIMIT = 200;
export const HISTORY_MIN_RUNS = 25;
export const HISTORY_MAX_RUNS = 1000;
/** Recent runs keep a long excerpt; the assistant reads these most. */
const FULL_EXCERPT_RUNS = 60;
const FULL_EXCERPT_CHARS = 2400;
const SHORT_EXCERPT_LINES = 4;
const SHORT_EXCERPT_CHARS = 320;
/** Browser storage allows a few MiB per page; the history keeps well under that. */
export const HISTORY_MAX_JSON_BYTES = 350_000;

/** The number of runs kept for a limit setting: 200 when unset or 0, held to 25..1000. */
export function historyLimit(limit: number | undefined | null): number {
  const n = typeof limit === 'number' && Number.isFinite(limit) && limit !== 0 ? limit : 200;
  return Math.max(HISTORY_MIN_RUNS, Math.min(HISTORY_MAX_RUNS, Math.floor(n)));
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** `runs` newest first, cut to the limit, older excerpts shortened, the JSON held to its budget. */
export function trimRunHistory(runs: readonly CommandRun[], limit?: number | null): CommandRun[] {
  const n = historyLimit(limit);
  const kept = runs.slice(0, n).map((run, index) => {
    const excerpt =
      index < Math.min(FULL_EXCERPT_RUNS, n)
        ? run.outputExcerpt.slice(0, FULL_EXCERPT_CHARS)
        : run.outputExcerpt
            .split('\n')
            .slice(0, SHORT_EXCERPT_LINES)
            .join('\n')
            .slice(0, SHORT_EXCERPT_CHARS);
    return excerpt === run.outputExcerpt ? run : { ...run, outputExcerpt: excerpt };
  });
  if (kept.length <= HISTORY_MIN_RUNS) return kept;
  // Sizes are added up run by run rather than re-measuring the whole list after every drop.
  const sizes = kept.map((run) => utf8Length(JSON.stringify(run)));
  // Brackets and the commas between entries.
  let total = 2 + sizes.reduce((sum, size) => sum + size, 0) + Math.max(0, kept.length - 1);
  while (kept.length > HISTORY_MIN_RUNS && total > HISTORY_MAX_JSON_BYTES) {
    kept.pop();
    total -= (sizes.pop() ?? 0) + 1;
  }
  return kept;
}

/** Whether a stored value is a usable run (a hand-edited or older store may hold anything). */
export function isCommandRun(value: unknown): value is CommandRun {
  if (typeof value !== 'object' || value === null) return false;
  const run = value as Record<string, unknown>;
  return (
    typeof run.id === 'string' &&
    typeof run.paneId === 'string' &&
    typeof run.command === 'string' &&
    typeof run.promptLine === 'string' &&
    typeof run.cwd === 'string' &&
    typeof run.startedAt === 'number' &&
    typeof run.finishedAt === 'number' &&
    (run.exitCode === undefined || typeof run.exitCode === 'number') &&
    typeof run.outputExcerpt === 'string' &&
    typeof run.title === 'string'
  );
}
