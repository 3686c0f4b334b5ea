import type { AgentWorkspaceStatus } from '../../bridge/records';
import { statusLabel } from '../agentStore';
import { findAgentRuntime } from '../launcher/agentRuntimes';

const STATUS_COLOURS: Record<AgentWorkspaceStatus, string> = {
  running: '#22c55e',
  'waiting-input': '#f59e0b',
  completed: '#3b82f6',
  errored: '#ef4444',
  paused: '#8b5cf6',
  archived: '#a3a3a3',
  queued: '#a3a3a3',
};

export function StatusDot({ status }: { status: AgentWorkspaceStatus }) {
  return (
    <span
      aria-hidden
      className={`inline-block size-2 rounded-full ${status === 'running' ? 'animate-pulse' : ''}`}
      style={{ background: STATUS_COLOURS[status] }}
    />
  );
}

export function StatusBadge({ status }: { status: AgentWorkspaceStatus }) {
  return (
    <span
      data-testid="status-badge"
      className="inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-[11px]"
      style={{ borderColor: STATUS_COLOURS[status], color: STATUS_COLOURS[status] }}
    >
      <StatusDot status={status} />
      {statusLabel(status)}
    </span>
  );
}

/**
 * The mark of an agent started with its program's flag to act without asking (the flag is the
 * tooltip), so the user sees which agents edit and run commands unchecked.
 */
export function BypassMark({
  workspace,
}: {
  workspace: { runtime: string; skipPermissions?: boolean | null };
}) {
  if (workspace.skipPermissions !== true) return null;
  const flag = findAgentRuntime(workspace.runtime)?.skipPermissionsFlag;
  return (
    <span
      title={flag === undefined ? undefined : `Started with ${flag}`}
      className="rounded border border-red-500/60 px-1.5 py-0.5 text-[10px] text-red-400"
    >
      acts without asking
    </span>
  );
}

/** "just now", "<m>m ago", "<h>h ago" or "<d>d ago"; "—" for no time. */
export function relativeTime(time: number | null | undefined, now: number = Date.now()): string {
  if (time === null || time === undefined || time === 0) return '—';
  const minutes = Math.floor((now - time) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

/** The trimmed label, else the task's first characters, else "Agent". */
export function titleOf(workspace: { label?: string | null; task: string }, chars: number) {
  const label = (workspace.label ?? '').trim();
  if (label !== '') return label;
  if (workspace.task !== '') return Array.from(workspace.task).slice(0, chars).join('');
  return 'Agent';
}
