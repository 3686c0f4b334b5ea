// The view of every agent workspace: counts by status, the list newest first with unread marks,
// and the selected workspace's details. All records come from the workspace store; the view
// keeps only its selection (across restarts, in browser storage).
import { useEffect, useState } from 'react';
import type { AgentWorkspace } from '../../bridge/records';
import { errorText } from '../../bridge/invoke';
import { getSettings, onSettingsChange, updateSettings } from '../../settings/settingsStore';
import {
  effectiveStatus,
  ensureAgentEventStream,
  openNotificationSettings,
  sendTestNotification,
  refreshWorkspaces,
  setActiveOrchestrationWorkspace,
  subscribeUnreadWorkspaces,
  subscribeWorkspaces,
} from '../agentStore';
import { BypassMark, relativeTime, StatusBadge, StatusDot, titleOf } from './statusBadge';
import { WorkspaceDetails } from './WorkspaceDetails';

export const SELECTED_STORAGE_KEY = 'pendra-orchestration-selected-v1';

export interface OrchestrationViewProps {
  appearance?: 'dark' | 'light';
  onExit(): void;
  onLaunchAgent?: () => void;
  onOpenWorktree?: (folder: string) => void;
}

function loadSelection(): string | null {
  try {
    return window.localStorage.getItem(SELECTED_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeSelection(id: string | null): void {
  try {
    if (id === null) window.localStorage.removeItem(SELECTED_STORAGE_KEY);
    else window.localStorage.setItem(SELECTED_STORAGE_KEY, id);
  } catch {
    // The selection is only a convenience.
  }
}

/** A failure in the notification prompt stays this long unless dismissed. */
const PROMPT_ERROR_SHOWN_MS = 8000;

/**
 * Asks the user to let the system show notifications, which is how a waiting agent reaches them
 * while they work elsewhere.
 */
function NotificationPrompt({ onDismiss }: { onDismiss(): void }) {
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => setError(null), PROMPT_ERROR_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [error]);
  const attempt = (action: () => Promise<void>, failure: string) => {
    action().catch((cause: unknown) => setError(`${failure}: ${errorText(cause)}`));
  };
  return (
    <div
      role="region"
      aria-label="Notifications"
      className="flex flex-col gap-1 border-b border-amber-500/40 bg-amber-500/10 px-4 py-2 text-xs"
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="flex-1">
          Enable system notifications so pendra can alert you when an agent needs input.
        </span>
        <button
          type="button"
          className="rounded border px-2 py-0.5"
          onClick={() => attempt(sendTestNotification, "Couldn't send a test notification")}
        >
          Send test
        </button>
        <button
          type="button"
          className="rounded border px-2 py-0.5"
          onClick={() =>
            attempt(openNotificationSettings, "Couldn't open system notification settings")
          }
        >
          Open system settings
        </button>
        <button type="button" className="rounded border px-2 py-0.5" onClick={onDismiss}>
          Dismiss
        </button>
      </div>
      {error !== null && (
        <div role="alert" className="flex items-start gap-2 text-red-400">
          <span className="flex-1">{error}</span>
          <button type="button" aria-label="Dismiss error" onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
    </div>
  );
}

const startOf = (workspace: AgentWorkspace) => workspace.startedAt ?? workspace.createdAt;

export function OrchestrationView(props: OrchestrationViewProps) {
  const { onExit, onLaunchAgent, onOpenWorktree } = props;
  const [workspaces, setWorkspaces] = useState<AgentWorkspace[] | null>(null);
  const [unread, setUnread] = useState<ReadonlySet<string>>(new Set());
  const [chosen, setChosen] = useState<string | null>(loadSelection);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettings] = useState(getSettings);
  const [promptDismissed, setPromptDismissed] = useState(false);
  useEffect(() => onSettingsChange(setSettings), []);

  useEffect(() => {
    void ensureAgentEventStream().catch(() => {});
    const stopWorkspaces = subscribeWorkspaces(setWorkspaces);
    const stopUnread = subscribeUnreadWorkspaces(setUnread);
    refreshWorkspaces().then(
      () => setLoadError(null),
      (error: unknown) => setLoadError(`Failed to load agent workspaces: ${errorText(error)}`),
    );
    return () => {
      stopWorkspaces();
      stopUnread();
    };
  }, []);

  // A stored selection of a workspace that is gone counts as none once the list is known.
  const list = workspaces ?? [];
  const selected =
    chosen !== null &&
    (workspaces === null || list.length === 0 || list.some((w) => w.id === chosen))
      ? chosen
      : null;

  useEffect(() => {
    storeSelection(selected);
    setActiveOrchestrationWorkspace(selected);
    return () => setActiveOrchestrationWorkspace(null);
  }, [selected]);

  const sorted = [...list].sort((a, b) => startOf(b) - startOf(a));
  const counts = { running: 0, completed: 0, errored: 0 };
  for (const workspace of list)
    if (workspace.status in counts) counts[workspace.status as keyof typeof counts] += 1;
  const record = sorted.find((workspace) => workspace.id === selected);
  const light = props.appearance === 'light';
  const askForNotifications =
    settings.agentNotifications === true &&
    settings.notificationPermissionPromptDismissed !== true &&
    !promptDismissed &&
    list.length > 0;

  return (
    <div
      className={`flex h-full min-h-0 flex-col text-sm ${light ? 'bg-white text-neutral-900' : 'bg-neutral-950 text-neutral-100'}`}
      data-testid="orchestration-view"
    >
      <header className="flex items-center justify-between border-b border-white/10 px-4 py-3">
        <div>
          <h1 className="text-base font-semibold">Agent Orchestration</h1>
          <div className="flex items-center gap-3 text-xs opacity-70" data-testid="header-counts">
            <span>
              {list.length} workspace{list.length === 1 ? '' : 's'}
            </span>
            {(['running', 'completed', 'errored'] as const).map(
              (status) =>
                counts[status] > 0 && (
                  <span key={status} className="flex items-center gap-1">
                    <StatusDot status={status} />
                    {counts[status]} {status}
                  </span>
                ),
            )}
          </div>
          {loadError !== null && <p className="text-xs text-red-500">{loadError}</p>}
        </div>
        <div className="flex gap-2">
          {onLaunchAgent && (
            <button type="button" className="rounded border px-3 py-1" onClick={onLaunchAgent}>
              New agent
            </button>
          )}
          <button type="button" className="rounded border px-3 py-1" onClick={onExit}>
            Back to terminal
          </button>
        </div>
      </header>
      {askForNotifications && (
        <NotificationPrompt
          onDismiss={() => {
            setPromptDismissed(true);
            updateSettings({ notificationPermissionPromptDismissed: true });
          }}
        />
      )}
      {workspaces !== null && list.length === 0 ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center">
          <h2 className="text-base font-semibold">No agents yet</h2>
          <p className="max-w-md text-xs opacity-70">
            Launch your first agent to spawn a git worktree on a fresh branch and queue a task. Each
            agent runs in isolation so you can ship many in parallel.
          </p>
          {onLaunchAgent && (
            <button type="button" className="rounded border px-3 py-1" onClick={onLaunchAgent}>
              Launch your first agent
            </button>
          )}
        </div>
      ) : (
        <div className="flex min-h-0 flex-1">
          <nav
            aria-label="Agent workspaces"
            className="flex w-[340px] shrink-0 flex-col gap-1 overflow-y-auto border-r border-white/10 p-2"
          >
            {sorted.map((workspace) => {
              const attention = unread.has(workspace.id) && workspace.id !== selected;
              return (
                <button
                  key={workspace.id}
                  type="button"
                  aria-current={workspace.id === selected ? 'true' : undefined}
                  className={`flex flex-col items-start gap-1 rounded border p-2 text-left ${workspace.id === selected ? 'border-white/40 bg-white/5' : 'border-transparent'}`}
                  style={attention ? { borderColor: '#f59e0b' } : undefined}
                  onClick={() => setChosen(workspace.id)}
                >
                  <span className="line-clamp-2 flex items-start gap-1 font-medium">
                    {attention && (
                      <span
                        role="img"
                        aria-label="Needs attention"
                        className="mt-1.5 inline-block size-2 shrink-0 rounded-full bg-amber-500"
                      />
                    )}
                    {titleOf(workspace, 80)}
                  </span>
                  <span className="flex flex-wrap items-center gap-2 text-[11px] opacity-80">
                    <StatusBadge status={effectiveStatus(workspace)} />
                    <span className="uppercase">{workspace.runtime}</span>
                    <BypassMark workspace={workspace} />
                    <span className="font-mono">{workspace.branch}</span>
                    <span>{relativeTime(startOf(workspace))}</span>
                  </span>
                </button>
              );
            })}
          </nav>
          <section className="flex min-w-0 flex-1 flex-col">
            {record === undefined ? (
              <p className="m-auto text-xs opacity-60">Select a workspace to view its agent</p>
            ) : (
              <WorkspaceDetails
                key={record.id}
                workspace={record}
                onOpenWorktree={onOpenWorktree}
                onRemoved={() => setChosen(null)}
              />
            )}
          </section>
        </div>
      )}
    </div>
  );
}
