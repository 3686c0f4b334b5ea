// The coding-agent programs pendra can start, the ways it can run them, and the probe that tells
// which programs are installed (here or on an ssh host).
import { detectRuntimeBinary } from '../agentStore';

export interface LaunchChoices {
  /**
   * Whether the program may act without asking the user first. Each launch asks for it
   * explicitly: an agent that edits and runs commands unasked must be the user's decision.
   */
  skipPermissions: boolean;
}

export interface AgentRuntime {
  readonly id: string;
  readonly label: string;
  readonly description: string;
  readonly binary: string;
  /** The arguments that start the program on a task. */
  buildArgs(task: string, choices: LaunchChoices): string[];
  /** The program's own flag that stops it asking before it acts, when it has one. */
  readonly skipPermissionsFlag?: string;
}

export const AGENT_RUNTIMES: readonly AgentRuntime[] = [
  {
    id: 'claude-code',
    label: 'Claude Code',
    description: "Anthropic's terminal coding agent. Requires the `claude` CLI on PATH.",
    binary: 'claude',
    skipPermissionsFlag: '--dangerously-skip-permissions',
    buildArgs: (task, choices) =>
      choices.skipPermissions ? ['--dangerously-skip-permissions', task] : [task],
  },
  {
    id: 'codex',
    label: 'OpenAI Codex CLI',
    description: "OpenAI's coding agent CLI. Requires the `codex` binary.",
    binary: 'codex',
    buildArgs: (task) => [task],
  },
  {
    id: 'aider',
    label: 'Aider',
    description: 'Aider AI pair programming. Requires the `aider` CLI on PATH.',
    binary: 'aider',
    skipPermissionsFlag: '--yes-always',
    buildArgs: (task, choices) =>
      choices.skipPermissions ? ['--message', task, '--yes-always'] : ['--message', task],
  },
];

export type ExecutionMode = 'local' | 'tmux' | 'ssh';

export const EXECUTION_MODES: readonly {
  readonly id: ExecutionMode;
  readonly label: string;
  readonly description: string;
}[] = [
  { id: 'local', label: 'Local', description: 'Runs on this machine.' },
  {
    id: 'tmux',
    label: 'tmux',
    description: 'Local; survives restart, attachable from a terminal.',
  },
  { id: 'ssh', label: 'SSH', description: 'Runs on a remote host.' },
];

export interface RuntimeAvailability {
  runtime: AgentRuntime;
  available: boolean;
  error?: string;
}

export function findAgentRuntime(id: string): AgentRuntime | undefined {
  return AGENT_RUNTIMES.find((runtime) => runtime.id === id);
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Probes every runtime at once; a probe that fails counts as not installed. */
export function detectAgentRuntimes(host?: string | null): Promise<RuntimeAvailability[]> {
  return Promise.all(
    AGENT_RUNTIMES.map((runtime) =>
      detectRuntimeBinary(runtime.binary, host).then(
        (available): RuntimeAvailability => ({ runtime, available }),
        (error: unknown): RuntimeAvailability => ({
          runtime,
          available: false,
          error: messageOf(error),
        }),
      ),
    ),
  );
}

/** The ssh host of a launch: the trimmed text in ssh mode, else none (this machine). */
export function effectiveHost(mode: ExecutionMode, hostText: string): string | undefined {
  const host = hostText.trim();
  return mode === 'ssh' && host !== '' ? host : undefined;
}
