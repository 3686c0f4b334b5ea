// Which read-only checks the assistant runs before it speaks up about a failed command: the
// program on the path, the folder's listing, the disk, the repository. The native side runs
// them (`run_context_probe`); here the choice is made, at most two per trigger, and their
// answers become the checks section of a prompt.
import { invoke } from '../bridge/commands';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { commandNameOf } from '../terminal/help/commandLine';
import { compactAndTrim } from './contextBudget';

export type ProbeName = 'git-status' | 'git-log' | 'disk-free' | 'list-dir' | 'which';

export interface ProbeRequest {
  probe: ProbeName;
  arg?: string;
}

const MAX_PROBES = 2;

export function chooseProbes(
  kind: string,
  run: CommandRun | null | undefined,
  output: string,
): ProbeRequest[] {
  const text = output.toLowerCase();
  const chosen: ProbeRequest[] = [];
  if (kind === 'command-not-found' && run) {
    const name = commandNameOf(run.command);
    if (name !== '') chosen.push({ probe: 'which', arg: name });
  }
  if (text.includes('no such file or directory') || text.includes('cannot find')) {
    chosen.push({ probe: 'list-dir' });
  }
  if (text.includes('no space left') || text.includes('disk full')) {
    chosen.push({ probe: 'disk-free' });
  }
  if (
    kind === 'test-failure' ||
    kind === 'build-failure' ||
    kind === 'repeated-failure' ||
    text.includes('fatal:') ||
    text.includes('git')
  ) {
    chosen.push({ probe: 'git-status' });
    if (kind === 'repeated-failure') chosen.push({ probe: 'git-log' });
  }
  const seen = new Set<string>();
  return chosen
    .filter((request) => {
      const key = `${request.probe}\u0000${request.arg ?? ''}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .slice(0, MAX_PROBES);
}

export interface ProbeResult {
  label: string;
  output: string;
}

export type ProbeRunner = (request: ProbeRequest, cwd: string) => Promise<ProbeResult>;

const runContextProbe: ProbeRunner = (request, cwd) =>
  invoke('run_context_probe', { probe: request.probe, arg: request.arg ?? null, cwd });

/** Each answer gets at least this many tokens, however many there are. */
const MIN_PROBE_TOKENS = 60;

/**
 * Runs the probes one after the other in `cwd` and returns the checks section, or '' when
 * nothing came back. A probe that fails or prints nothing is left out.
 */
export async function runProbes(
  requests: ProbeRequest[],
  cwd: string,
  budgetTokens = 300,
  run: ProbeRunner = runContextProbe,
): Promise<string> {
  if (requests.length === 0 || cwd === '') return '';
  const kept: ProbeResult[] = [];
  for (const request of requests) {
    try {
      const answer = await run(request, cwd);
      if (answer.output.trim() !== '') kept.push(answer);
    } catch {
      // The check is simply not part of the section.
    }
  }
  if (kept.length === 0) return '';
  const share = Math.max(MIN_PROBE_TOKENS, Math.floor(budgetTokens / kept.length));
  const body = kept
    .map((answer) => `$ ${answer.label}\n${compactAndTrim(answer.output, share, 'head')}`)
    .join('\n\n');
  return `<checks note="run by pendra just now, read-only, not by the user">\n${body}\n</checks>`;
}
