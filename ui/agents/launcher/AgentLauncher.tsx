// The dialog that starts an agent: the task, the runtime (with which ones are installed), where
// it runs, the repository it works in (checked as it is typed), the install and permission
// choices, and the launch itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { BootstrapStep } from '../../bridge/records';
import { getCachedWorkspaces } from '../agentStore';
import { gitInitRepo, gitRepoRoot } from '../git/gitCommands';
import {
  AGENT_RUNTIMES,
  EXECUTION_MODES,
  detectAgentRuntimes,
  effectiveHost,
  findAgentRuntime,
  type ExecutionMode,
  type RuntimeAvailability,
} from './agentRuntimes';
import { launchAgent, messageOf } from './launchAgent';

export interface LauncherTheme {
  foreground: string;
  background: string;
  red: string;
  green: string;
  yellow: string;
  brightYellow: string;
  brightBlack: string;
}

export interface AgentLauncherProps {
  open: boolean;
  theme: LauncherTheme;
  defaultCwd?: string | null;
  onClose(): void;
  onLaunched(workspaceId: string): void;
  /** The platform's modifier key is Cmd instead of Ctrl. */
  mac?: boolean;
}

/** Typing pauses this long before the folder is looked up, so one word makes one lookup. */
export const REPO_CHECK_DELAY_MS = 250;
/** Recent repositories offered as chips. */
const MAX_RECENT_REPOS = 6;

type RepoCheck =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'valid'; root: string }
  | { kind: 'invalid'; message: string };

function recentRepositories(): string[] {
  const seen: string[] = [];
  for (const workspace of getCachedWorkspaces()) {
    const path = workspace.repoPath;
    if (path !== '' && !seen.includes(path)) seen.push(path);
    if (seen.length === MAX_RECENT_REPOS) break;
  }
  return seen;
}

/** A path of at most three segments as it is, else "..." and its last two. */
export function chipText(path: string): string {
  const segments = path.split('/').filter((segment) => segment !== '');
  return segments.length <= 3 ? path : `.../${segments.slice(-2).join('/')}`;
}

/**
 * The dialog; the runtime chosen last stays chosen when it opens again, and so does the
 * install choice (a user who declined the install commands is not asked at every launch).
 */
export function AgentLauncher(props: AgentLauncherProps) {
  const [runtimeId, setRuntimeId] = useState(AGENT_RUNTIMES[0]?.id ?? '');
  const [autoInstall, setAutoInstall] = useState(true);
  if (!props.open) return null;
  // Each opening starts a fresh card (a closed launcher is unmounted). The active pane's folder
  // changing while it is open (its shell reports it late) must not start another and lose what
  // was typed.
  return (
    <LauncherCard
      {...props}
      runtimeId={runtimeId}
      onRuntimeChange={setRuntimeId}
      autoInstall={autoInstall}
      onAutoInstallChange={setAutoInstall}
    />
  );
}

interface LauncherCardProps extends AgentLauncherProps {
  runtimeId: string;
  onRuntimeChange(id: string): void;
  autoInstall: boolean;
  onAutoInstallChange(on: boolean): void;
}

function LauncherCard(props: LauncherCardProps) {
  const { theme, defaultCwd, onClose, onLaunched, runtimeId, autoInstall } = props;
  const setRuntimeId = props.onRuntimeChange;
  const setAutoInstall = props.onAutoInstallChange;
  const [task, setTask] = useState('');
  const [label, setLabel] = useState('');
  const [probed, setProbed] = useState<{ key: string; list: RuntimeAvailability[] } | null>(null);
  const [launching, setLaunching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [installQuestion, setInstallQuestion] = useState<BootstrapStep[] | null>(null);
  const answerInstall = useRef<((agreed: boolean) => void) | null>(null);
  const [skipPermissions, setSkipPermissions] = useState(false);
  const [mode, setMode] = useState<ExecutionMode>('local');
  const [hostText, setHostText] = useState('');
  const [folder, setFolder] = useState(defaultCwd ?? '');
  // A folder that becomes known after the opening fills the field while nothing was typed there.
  const [seenCwd, setSeenCwd] = useState(defaultCwd);
  if (defaultCwd !== seenCwd) {
    setSeenCwd(defaultCwd);
    if (defaultCwd && folder === '') setFolder(defaultCwd);
  }
  const [checked, setChecked] = useState<{ key: string; check: RepoCheck } | null>(null);
  const [initialising, setInitialising] = useState(false);
  const [recents] = useState(recentRepositories);
  const taskField = useRef<HTMLTextAreaElement>(null);
  const launchingRef = useRef(false);
  const host = effectiveHost(mode, hostText);
  const mac = props.mac ?? false;
  const hostMissing = mode === 'ssh' && host === undefined;

  useEffect(() => {
    const frame = requestAnimationFrame(() => taskField.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);

  // A launch goes on when the dialog is closed; an install nobody can agree to any more is
  // skipped.
  useEffect(() => () => answerInstall.current?.(false), []);
  const confirmInstall = useCallback(
    (steps: BootstrapStep[]) =>
      new Promise<boolean>((resolve) => {
        answerInstall.current = resolve;
        setInstallQuestion(steps);
      }),
    [],
  );
  const answer = (agreed: boolean) => {
    const resolve = answerInstall.current;
    answerInstall.current = null;
    setInstallQuestion(null);
    setAutoInstall(agreed);
    resolve?.(agreed);
  };

  // The probe answers for one place (this machine or one host); an answer for another is stale.
  const probeKey = hostMissing ? null : (host ?? '');
  const availability = probed !== null && probed.key === probeKey ? probed.list : null;
  useEffect(() => {
    if (probeKey === null) return;
    let current = true;
    const store = (list: RuntimeAvailability[]) => {
      if (current) setProbed({ key: probeKey, list });
    };
    detectAgentRuntimes(probeKey === '' ? undefined : probeKey).then(store, () => store([]));
    return () => {
      current = false;
    };
  }, [probeKey]);

  const trimmedFolder = folder.trim();
  const checkKey =
    trimmedFolder === '' || hostMissing ? null : JSON.stringify([trimmedFolder, host ?? null]);
  const check: RepoCheck =
    checkKey === null
      ? { kind: 'idle' }
      : checked !== null && checked.key === checkKey
        ? checked.check
        : { kind: 'checking' };
  const knownRoot = check.kind === 'valid' ? check.root : undefined;
  useEffect(() => {
    if (checkKey === null) return;
    const [path, checkHost] = JSON.parse(checkKey) as [string, string | null];
    let current = true;
    const timer = setTimeout(() => {
      gitRepoRoot(path, checkHost).then(
        (root) => current && setChecked({ key: checkKey, check: { kind: 'valid', root } }),
        (failure: unknown) =>
          current &&
          setChecked({ key: checkKey, check: { kind: 'invalid', message: messageOf(failure) } }),
      );
    }, REPO_CHECK_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [checkKey]);

  const launch = useCallback(async () => {
    if (launchingRef.current) return;
    const trimmedTask = task.trim();
    if (trimmedTask === '') return setError('Describe a task for the agent to work on.');
    if (trimmedFolder === '') return setError('Pick a working directory inside a git repo.');
    if (hostMissing) return setError('Enter an SSH host (e.g. user@host) for a remote agent.');
    launchingRef.current = true;
    setLaunching(true);
    setError(null);
    try {
      const id = await launchAgent({
        task: trimmedTask,
        label: label.trim(),
        runtimeId,
        mode,
        host,
        folder: trimmedFolder,
        knownRoot,
        autoInstall,
        confirmInstall,
        skipPermissions,
      });
      onLaunched(id);
      onClose();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      launchingRef.current = false;
      setLaunching(false);
    }
  }, [
    task,
    label,
    runtimeId,
    mode,
    host,
    hostMissing,
    trimmedFolder,
    knownRoot,
    autoInstall,
    confirmInstall,
    skipPermissions,
    onLaunched,
    onClose,
  ]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        onClose();
      } else if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
        event.preventDefault();
        event.stopPropagation();
        void launch();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose, launch]);

  const initRepo = async () => {
    if (trimmedFolder === '' || initialising || checkKey === null) return;
    const key = checkKey;
    setInitialising(true);
    setError(null);
    try {
      const root = await gitInitRepo(trimmedFolder, host);
      setChecked({ key, check: { kind: 'valid', root } });
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setInitialising(false);
    }
  };

  const chosen = findAgentRuntime(runtimeId);
  const canLaunch =
    !launching &&
    task.trim() !== '' &&
    trimmedFolder !== '' &&
    check.kind !== 'invalid' &&
    !hostMissing;
  const dot = (color: string) => (
    <span
      aria-hidden
      className="inline-block size-2 shrink-0 rounded-full"
      style={{ background: color }}
    />
  );
  const fieldStyle = { background: theme.background, color: theme.foreground };
  const neutral = theme.brightBlack;

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="agent-launcher-title"
        className="flex max-h-[90vh] w-full max-w-[560px] flex-col gap-3 overflow-y-auto rounded-lg border border-white/10 p-5 text-sm shadow-2xl"
        style={{ background: theme.background, color: theme.foreground }}
      >
        <div>
          <h2 id="agent-launcher-title" className="text-base font-semibold">
            Launch local agent
          </h2>
          <p className="text-xs opacity-60">
            {'Creates a git worktree on a fresh branch and queues the task. '}
            {mac ? 'Cmd' : 'Ctrl'}+Enter to submit.
          </p>
        </div>

        <label className="flex flex-col gap-1">
          <span className="text-xs opacity-70">Task</span>
          <textarea
            ref={taskField}
            rows={4}
            value={task}
            placeholder="e.g. Add a CSV export button to the reports page and write tests."
            className="rounded border border-white/15 p-2"
            style={fieldStyle}
            onChange={(event) => setTask(event.target.value)}
          />
        </label>

        <label className="flex flex-col gap-1">
          <span className="text-xs opacity-70">Label (optional)</span>
          <input
            value={label}
            placeholder="Short title shown on the tile"
            className="rounded border border-white/15 px-2 py-1"
            style={fieldStyle}
            onChange={(event) => setLabel(event.target.value)}
          />
        </label>

        <div className="flex flex-col gap-1">
          <span className="text-xs opacity-70">Runtime</span>
          <div
            className="grid gap-2"
            style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(160px, 1fr))' }}
          >
            {AGENT_RUNTIMES.map((runtime) => {
              const found = availability?.find((entry) => entry.runtime.id === runtime.id);
              const status =
                availability === null
                  ? 'probing…'
                  : found?.available === true
                    ? `\`${runtime.binary}\` on PATH`
                    : `install \`${runtime.binary}\` to enable`;
              const color =
                availability === null ? neutral : found?.available ? theme.green : theme.red;
              return (
                <button
                  key={runtime.id}
                  type="button"
                  aria-pressed={runtime.id === runtimeId}
                  title={runtime.description}
                  className="flex flex-col items-start gap-0.5 rounded border px-2 py-1.5 text-left"
                  style={{
                    borderColor: runtime.id === runtimeId ? theme.yellow : 'rgba(255,255,255,0.15)',
                  }}
                  onClick={() => setRuntimeId(runtime.id)}
                >
                  <span className="flex items-center gap-1.5">
                    {dot(color)}
                    {runtime.label}
                  </span>
                  <span className="text-[11px] opacity-60">{status}</span>
                </button>
              );
            })}
          </div>
        </div>

        <div className="flex flex-col gap-1">
          <span className="text-xs opacity-70">Run in</span>
          <div className="grid grid-cols-3 gap-2">
            {EXECUTION_MODES.map((entry) => (
              <button
                key={entry.id}
                type="button"
                aria-pressed={entry.id === mode}
                className="flex flex-col items-start rounded border px-2 py-1.5 text-left"
                style={{
                  borderColor: entry.id === mode ? theme.yellow : 'rgba(255,255,255,0.15)',
                }}
                onClick={() => setMode(entry.id)}
              >
                <span>{entry.label}</span>
                <span className="text-[11px] opacity-60">{entry.description}</span>
              </button>
            ))}
          </div>
          {mode === 'ssh' && (
            <>
              <input
                aria-label="SSH host"
                value={hostText}
                placeholder="user@host (uses your ~/.ssh/config)"
                className="rounded border px-2 py-1"
                style={{
                  ...fieldStyle,
                  borderColor: hostText !== '' ? theme.green : 'rgba(255,255,255,0.15)',
                }}
                onChange={(event) => setHostText(event.target.value)}
              />
              <p className="text-[11px] opacity-60">
                The repo, worktree, and agent all run on this host. The working directory below is a
                path on the remote machine.
              </p>
            </>
          )}
        </div>

        <div className="flex flex-col gap-1">
          <div className="flex items-center justify-between">
            <span className="text-xs opacity-70">Working directory</span>
            {defaultCwd != null && defaultCwd !== '' && trimmedFolder !== defaultCwd && (
              <button
                type="button"
                title="Reset to your active terminal's directory"
                className="text-[11px] underline opacity-70"
                onClick={() => setFolder(defaultCwd)}
              >
                use active terminal
              </button>
            )}
          </div>
          <div className="flex items-center gap-2">
            <input
              aria-label="Working directory"
              value={folder}
              placeholder="/absolute/path/to/repo"
              className="min-w-0 flex-1 rounded border border-white/15 px-2 py-1 font-mono"
              style={fieldStyle}
              onChange={(event) => setFolder(event.target.value)}
            />
            {dot(
              check.kind === 'valid' ? theme.green : check.kind === 'invalid' ? theme.red : neutral,
            )}
            {folder !== '' && (
              <button
                type="button"
                title="Clear"
                aria-label="Clear working directory"
                onClick={() => setFolder('')}
              >
                ✕
              </button>
            )}
          </div>
          <p className="text-[11px]" data-testid="repo-check">
            {check.kind === 'valid' && (
              <span style={{ color: theme.green }}>✓ git repo at {check.root}</span>
            )}
            {check.kind === 'invalid' && (
              <span style={{ color: theme.red }}>✗ {check.message}</span>
            )}
            {check.kind === 'checking' && <span className="opacity-60">Resolving…</span>}
            {check.kind === 'idle' && folder === '' && (
              <span className="opacity-60">
                Pick a directory inside a local git repo. The agent runs in a worktree based on this
                repo&apos;s HEAD.
              </span>
            )}
          </p>
          {check.kind === 'invalid' && trimmedFolder.startsWith('/') && (
            <div className="flex items-center gap-2">
              <button
                type="button"
                disabled={initialising}
                title="Run `git init` here and create an empty initial commit"
                className="rounded border border-white/15 px-2 py-0.5 text-xs"
                onClick={() => void initRepo()}
              >
                {initialising ? 'Initializing…' : 'Initialize git repo here'}
              </button>
              <span className="text-[11px] opacity-60">
                Creates the folder if missing and adds an empty initial commit.
              </span>
            </div>
          )}
          {recents.length > 0 && (
            <div className="flex flex-wrap items-center gap-1 text-[11px]">
              <span className="opacity-60">Recent:</span>
              {recents.map((path) => (
                <button
                  key={path}
                  type="button"
                  title={path}
                  className="rounded-full border border-white/15 px-2 py-0.5 font-mono"
                  onClick={() => setFolder(path)}
                >
                  {chipText(path)}
                </button>
              ))}
            </div>
          )}
        </div>

        <label className="flex items-center gap-2">
          <input
            type="checkbox"
            checked={autoInstall}
            onChange={(event) => setAutoInstall(event.target.checked)}
          />
          <span>Auto-install dependencies in the worktree</span>
          <span className="text-[11px] opacity-60">(npm/pnpm/yarn/bun, uv, poetry)</span>
        </label>

        {chosen?.skipPermissionsFlag !== undefined && (
          <label className="flex items-start gap-2">
            <input
              type="checkbox"
              checked={skipPermissions}
              onChange={(event) => setSkipPermissions(event.target.checked)}
            />
            <span>
              Let the agent act without asking
              <span className="block text-[11px] opacity-60">
                Passes <code>{chosen.skipPermissionsFlag}</code>: it edits files and runs commands
                in the worktree without your approval.
              </span>
            </span>
          </label>
        )}

        <p className="text-xs">
          <span className="opacity-60">Branch: </span>
          <code>pendra/{runtimeId}/&lt;id&gt;</code>
        </p>

        {installQuestion !== null && (
          <div
            role="group"
            aria-label="Install dependencies"
            className="flex flex-col gap-2 rounded border px-2 py-1.5 text-xs"
            style={{ borderColor: theme.yellow }}
          >
            <span>Run these install commands in the new worktree before the agent starts?</span>
            <ul className="flex flex-col gap-0.5" data-testid="install-commands">
              {installQuestion.map((step) => (
                <li key={`${step.label}\n${step.command}`}>
                  <span className="opacity-70">{step.label}: </span>
                  <code>{step.command}</code>
                </li>
              ))}
            </ul>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                className="rounded border border-white/15 px-2 py-0.5"
                onClick={() => answer(false)}
              >
                Skip install
              </button>
              <button
                type="button"
                className="rounded px-2 py-0.5 font-medium"
                style={{ background: theme.brightYellow, color: theme.background }}
                onClick={() => answer(true)}
              >
                Run install
              </button>
            </div>
          </div>
        )}

        {error !== null && (
          <div
            role="alert"
            className="rounded border px-2 py-1.5 text-xs"
            style={{ borderColor: theme.red, color: theme.red }}
          >
            {error}
          </div>
        )}

        <div className="flex justify-end gap-2">
          <button
            type="button"
            disabled={launching}
            className="rounded border border-white/15 px-3 py-1"
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={!canLaunch}
            className="rounded px-3 py-1 font-medium disabled:opacity-50"
            style={{ background: theme.brightYellow, color: theme.background }}
            onClick={() => void launch()}
          >
            {launching ? 'Creating…' : 'Launch agent'}
          </button>
        </div>
      </div>
    </div>
  );
}
