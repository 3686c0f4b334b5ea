// One agent workspace in the orchestration view: its header and actions (stop, reattach,
// remove), its live output with the reply bar, and its changes with the ship bar.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { AgentWorkspace } from '../../bridge/records';
import { errorText } from '../../bridge/invoke';
import { getTheme } from '../../settings/settingsStore';
import {
  agentIsRunning,
  agentKill,
  agentSpawn,
  agentWrite,
  clearWorkspaceOutput,
  effectiveStatus,
  ensureAgentEventStream,
  patchWorkspace,
  removeWorkspace,
  subscribeWorkspaceActivity,
  subscribeWorkspaceRows,
  tmuxSessionAlive,
  tmuxSessionName,
  workspaceHost,
  type OutputRow,
} from '../agentStore';
import { gitWorktreeRemove } from '../git/gitCommands';
import { ShipBar } from '../git/ShipBar';
import { WorktreeDiffPanel } from '../git/WorktreeDiffPanel';
import { findAgentRuntime } from '../launcher/agentRuntimes';
import { DetailsPanel } from './DetailsPanel';
import { paletteOf, runStyle } from './runStyle';
import { BypassMark, relativeTime, StatusBadge, titleOf } from './statusBadge';

/** An error line stays this long unless dismissed. */
const ERROR_SHOWN_MS = 8000;
/** Within this distance of the bottom the output follows new rows. */
const STICK_DISTANCE_PX = 24;

export interface WorkspaceDetailsProps {
  workspace: AgentWorkspace;
  onOpenWorktree?: (folder: string) => void;
  onRemoved(): void;
}

const REPLY_KEYS: readonly { label: string; name: string; data: string }[] = [
  { label: 'y', name: 'Send y + enter', data: 'y\r' },
  { label: 'n', name: 'Send n + enter', data: 'n\r' },
  { label: '↵', name: 'Send enter', data: '\r' },
  { label: 'esc', name: 'Send Escape', data: '\x1b' },
  { label: '^C', name: 'Send Ctrl+C', data: '\x03' },
];

export function WorkspaceDetails({ workspace, onOpenWorktree, onRemoved }: WorkspaceDetailsProps) {
  const [tab, setTab] = useState<'transcript' | 'diff'>('transcript');
  const [running, setRunning] = useState(workspace.status === 'running');
  const [sessionAlive, setSessionAlive] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [deleteWorktree, setDeleteWorktree] = useState(true);
  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [reattaching, setReattaching] = useState(false);
  const [reloadKey, setReloadKey] = useState(0);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const palette = useMemo(() => paletteOf(getTheme()), []);
  const status = effectiveStatus(workspace);
  const ssh = workspace.execution === 'ssh';

  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => setError(null), ERROR_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [error]);

  // A record shown while its launch still installs dependencies is not running yet, and its
  // status does not change when the agent starts: its first output asks again.
  const [liveness, setLiveness] = useState(0);
  const runningRef = useRef(running);
  useEffect(() => {
    runningRef.current = running;
  });
  useEffect(
    () =>
      subscribeWorkspaceActivity(workspace.id, () => {
        if (!runningRef.current) setLiveness((count) => count + 1);
      }),
    [workspace.id],
  );

  useEffect(() => {
    let current = true;
    void (async () => {
      let runs = false;
      try {
        runs = await agentIsRunning(workspace.id);
      } catch {
        runs = false;
      }
      let alive = false;
      if (!runs && workspace.execution === 'tmux') {
        alive = await tmuxSessionAlive(tmuxSessionName(workspace)).catch(() => false);
      }
      if (current) {
        setRunning(runs);
        setSessionAlive(alive);
      }
    })();
    return () => {
      current = false;
    };
    // Asked again whenever the stored status changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspace.id, workspace.status, liveness]);

  const stop = async () => {
    setStopping(true);
    setError(null);
    try {
      await agentKill(workspace.id);
      await patchWorkspace(workspace.id, { status: 'paused', completedAt: Date.now() });
    } catch (failure) {
      setError(`Couldn't stop the agent: ${errorText(failure)}`);
    } finally {
      setStopping(false);
    }
  };

  const reattach = async () => {
    const runtime = findAgentRuntime(workspace.runtime);
    if (runtime === undefined) {
      setError("Unknown runtime — can't reattach this agent.");
      return;
    }
    setReattaching(true);
    setError(null);
    try {
      await ensureAgentEventStream();
      await agentSpawn({
        workspaceId: workspace.id,
        binary: runtime.binary,
        // The agent goes on as it was started: a bypass chosen at the launch holds again.
        args: runtime.buildArgs(workspace.task, {
          skipPermissions: workspace.skipPermissions === true,
        }),
        cwd: workspace.worktreePath,
        execution: 'tmux',
        tmuxSession: tmuxSessionName(workspace),
      });
      await patchWorkspace(workspace.id, { status: 'running' });
      setRunning(true);
    } catch (failure) {
      setError(`Couldn't reattach: ${errorText(failure)}`);
    } finally {
      setReattaching(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      if (workspace.status === 'running') {
        try {
          await agentKill(workspace.id);
        } catch (failure) {
          throw new Error(`Couldn't stop the agent: ${errorText(failure)}`);
        }
      }
      if (deleteWorktree) {
        try {
          await gitWorktreeRemove({
            repoPath: workspace.repoPath,
            worktreePath: workspace.worktreePath,
            force: true,
            host: workspaceHost(workspace),
          });
        } catch (failure) {
          throw new Error(
            `Couldn't remove the worktree at ${workspace.worktreePath}: ${errorText(failure)}. The record was kept so you can retry.`,
          );
        }
      }
      clearWorkspaceOutput(workspace.id);
      await removeWorkspace(workspace.id);
      setConfirmRemove(false);
      onRemoved();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const send = useCallback(
    async (data: string) => {
      if (!running) return false;
      try {
        await agentWrite(workspace.id, data);
        return true;
      } catch (failure) {
        setError(`Couldn't send to agent: ${errorText(failure)}`);
        return false;
      }
    },
    [running, workspace.id],
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="workspace-details">
      <div className="flex flex-col gap-1 border-b border-white/10 p-3">
        <div className="flex items-center gap-2 text-xs">
          <StatusBadge status={status} />
          <span className="uppercase opacity-70">{workspace.runtime}</span>
          <BypassMark workspace={workspace} />
          {typeof workspace.exitCode === 'number' && (
            <span className="opacity-70">exit {workspace.exitCode}</span>
          )}
        </div>
        <h2 className="font-semibold">{titleOf(workspace, 100)}</h2>
        <div className="flex flex-wrap gap-3 text-[11px] opacity-70">
          <span className="font-mono">{workspace.branch}</span>
          <span className="max-w-[260px] truncate font-mono" title={workspace.worktreePath}>
            {workspace.worktreePath}
          </span>
          <span>started {relativeTime(workspace.startedAt ?? workspace.createdAt)}</span>
          <button
            type="button"
            aria-expanded={detailsOpen}
            className="underline"
            onClick={() => setDetailsOpen((open) => !open)}
          >
            Details
          </button>
        </div>
        <div className="flex flex-wrap gap-2 pt-1">
          {onOpenWorktree && !ssh && (
            <button
              type="button"
              className="rounded border px-2 py-0.5 text-xs"
              onClick={() => onOpenWorktree(workspace.worktreePath)}
            >
              Open in terminal
            </button>
          )}
          {!running && sessionAlive && (
            <button
              type="button"
              disabled={reattaching}
              className="rounded border px-2 py-0.5 text-xs"
              onClick={() => void reattach()}
            >
              Reattach
            </button>
          )}
          {(status === 'running' || status === 'waiting-input') && (
            <button
              type="button"
              disabled={stopping}
              className="rounded border px-2 py-0.5 text-xs"
              onClick={() => void stop()}
            >
              Stop
            </button>
          )}
          <button
            type="button"
            className="rounded border px-2 py-0.5 text-xs"
            onClick={() => setConfirmRemove(true)}
          >
            Remove
          </button>
        </div>
        {detailsOpen && <DetailsPanel workspace={workspace} status={status} />}
        {workspace.notes != null && workspace.notes !== '' && (
          <div className="rounded border border-red-500/50 p-2 text-xs text-red-400">
            {workspace.notes}
          </div>
        )}
        {error !== null && (
          <div role="alert" className="flex items-start gap-2 text-xs text-red-400">
            <span className="flex-1">{error}</span>
            <button type="button" aria-label="Dismiss error" onClick={() => setError(null)}>
              ✕
            </button>
          </div>
        )}
        {confirmRemove && (
          <div className="flex flex-col gap-2 rounded border border-white/15 p-2 text-xs">
            <span>Remove this workspace?</span>
            <label className="flex items-center gap-2">
              <input
                type="checkbox"
                checked={deleteWorktree}
                onChange={(event) => setDeleteWorktree(event.target.checked)}
              />
              Also delete the worktree directory on disk
              <span className="font-mono opacity-60">({workspace.worktreePath})</span>
            </label>
            <div className="flex gap-2">
              <button
                type="button"
                className="rounded border px-2 py-0.5"
                onClick={() => setConfirmRemove(false)}
              >
                Cancel
              </button>
              <button
                type="button"
                disabled={busy}
                className="rounded border border-red-500 px-2 py-0.5 text-red-400"
                onClick={() => void remove()}
              >
                {busy
                  ? 'Removing…'
                  : deleteWorktree
                    ? 'Remove + delete worktree'
                    : 'Remove record only'}
              </button>
            </div>
          </div>
        )}
      </div>
      <div role="tablist" className="flex gap-1 border-b border-white/10 px-3 text-xs">
        {(
          [
            ['transcript', 'Transcript'],
            ['diff', 'Diff vs HEAD'],
          ] as const
        ).map(([id, text]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={`px-2 py-1.5 ${tab === id ? 'border-b-2 border-current' : 'opacity-60'}`}
            onClick={() => setTab(id)}
          >
            {text}
          </button>
        ))}
      </div>
      {tab === 'transcript' ? (
        <Transcript workspaceId={workspace.id} palette={palette} running={running} send={send} />
      ) : (
        <div className="flex min-h-0 flex-1 flex-col">
          <ShipBar workspace={workspace} onAfterChange={() => setReloadKey((key) => key + 1)} />
          <WorktreeDiffPanel
            worktreePath={workspace.worktreePath}
            host={workspaceHost(workspace)}
            active
            reloadKey={reloadKey}
            onOpenError={setError}
          />
        </div>
      )}
    </div>
  );
}

interface TranscriptProps {
  workspaceId: string;
  palette: ReturnType<typeof paletteOf>;
  running: boolean;
  send(data: string): Promise<boolean>;
}

function Transcript({ workspaceId, palette, running, send }: TranscriptProps) {
  const [rows, setRows] = useState<OutputRow[]>([]);
  const [sticks, setSticks] = useState(true);
  const [reply, setReply] = useState('');
  const output = useRef<HTMLDivElement>(null);

  useEffect(() => subscribeWorkspaceRows(workspaceId, setRows), [workspaceId]);

  const toBottom = () => {
    const element = output.current;
    if (element) element.scrollTop = element.scrollHeight;
  };
  useEffect(() => {
    if (sticks) toBottom();
  }, [rows, sticks]);

  const sendReply = async () => {
    if (reply === '') return;
    if (await send(`${reply}\r`)) setReply('');
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div
        ref={output}
        data-testid="agent-output"
        className="relative min-h-0 flex-1 overflow-auto p-2 font-mono text-xs leading-snug whitespace-pre"
        onScroll={(event) => {
          const element = event.currentTarget;
          setSticks(
            element.scrollHeight - element.scrollTop - element.clientHeight <= STICK_DISTANCE_PX,
          );
        }}
      >
        {rows.length === 0 ? (
          <span className="opacity-60">No output yet. Agent is starting…</span>
        ) : (
          rows.map((row, r) => (
            <div key={r} data-testid="output-row">
              {row.length === 0
                ? ' '
                : row.map((run, i) => (
                    <span key={i} style={runStyle(run, palette)}>
                      {run.text}
                    </span>
                  ))}
            </div>
          ))
        )}
      </div>
      {!sticks && running && (
        <button
          type="button"
          className="self-end px-2 text-xs underline"
          onClick={() => {
            toBottom();
            setSticks(true);
          }}
        >
          Jump to latest ↓
        </button>
      )}
      {running && (
        <div className="flex items-center gap-1 border-t border-white/10 p-2 text-xs">
          {REPLY_KEYS.map((key) => (
            <button
              key={key.name}
              type="button"
              title={key.name}
              aria-label={key.name}
              className="rounded border px-1.5 py-0.5 font-mono"
              onClick={() => void send(key.data)}
            >
              {key.label}
            </button>
          ))}
          <input
            value={reply}
            placeholder="reply to agent (Enter to send)…"
            className="min-w-0 flex-1 rounded border bg-transparent px-2 py-0.5"
            onChange={(event) => setReply(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey) {
                event.preventDefault();
                void sendReply();
              }
            }}
          />
          <button
            type="button"
            disabled={reply === ''}
            className="rounded border px-2 py-0.5"
            onClick={() => void sendReply()}
          >
            Send
          </button>
        </div>
      )}
    </div>
  );
}
