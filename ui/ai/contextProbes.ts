// Which read-only checks the assistant runs before it speaks up about a failed command: the
// program on the path, the folder's listing, the disk, the repository. The native side runs
// them (`run_context_probe`); here only the choice is made, at most two per trigger.
import type { CommandRun } from '../terminal/runs/CommandRun';
import { commandNameOf } from '../terminal/help/commandLine';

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
