// The interface's one door to agent workspaces, one copy per window: the cached records with
// their subscribers, the agents' events turned into screens and statuses, the idle ticker that
// tells a busy agent from one waiting for the user, unread marks and notifications.
import { invoke } from '../bridge/commands';
import { listenAsync, type UnlistenFn } from '../bridge/events';
import type { AgentWorkspace, AgentWorkspacePatch, AgentWorkspaceStatus } from '../bridge/records';
import { getSettings } from '../settings/settingsStore';
import * as commands from './agentCommands';
import { feedAgentOutput, lastOutputTime, sawLiveOutput } from './agentOutput';
import { loadUnreadSet, saveUnreadSet } from './unreadStorage';
import { workspaceTitle } from './workspaceNaming';

export {
  agentBootstrapDetect,
  agentBootstrapRun,
  agentIsRunning,
  agentWrite,
  defaultWorktreeRoot,
  deleteAgentWorkspace,
  detectRuntimeBinary,
  listAgentWorkspaces,
  openInEditor,
  openNotificationSettings,
  openUrl,
  patchAgentWorkspace,
  sendTestNotification,
  tmuxSessionAlive,
  upsertAgentWorkspace,
  type AgentSpawnOptions,
} from './agentCommands';
export {
  clearWorkspaceOutput,
  subscribeWorkspaceActivity,
  subscribeWorkspaceRows,
} from './agentOutput';
export type { OutputRow, OutputRun } from './outputRows';
export { defaultBranchName, makeWorkspaceId, tmuxSessionName } from './workspaceNaming';
export { workspaceHost } from './workspaceHost';

/** Without a finished line for this long, a running agent counts as waiting for the user. */
export const IDLE_THRESHOLD_MS = 2500;
/** How often derived statuses are looked at; well under the idle threshold. */
const IDLE_TICK_MS = 1000;

const STATUS_LABELS: Record<AgentWorkspaceStatus, string> = {
  queued: 'Queued',
  running: 'Running',
  'waiting-input': 'Waiting on input',
  completed: 'Completed',
  errored: 'Errored',
  paused: 'Paused',
  archived: 'Archived',
};

export type WorkspacesListener = (workspaces: AgentWorkspace[]) => void;
export type UnreadListener = (ids: ReadonlySet<string>) => void;

// ---- module state, one copy per window ------------------------------------------------------

let cachedWorkspaces: AgentWorkspace[] = [];
let loaded = false;
const workspaceListeners = new Set<WorkspacesListener>();
const lastSeenStatuses = new Map<string, AgentWorkspaceStatus>();
const waitingNotified = new Set<string>();
const unread = loadUnreadSet();
const unreadListeners = new Set<UnreadListener>();
let activeOrchestrationWorkspace: string | null = null;
let listenersReady: Promise<void> | null = null;
let tickerStarted = false;
let staleCheckRunning = false;
/**
 * Records saved as "running" whose agent has not been started yet: the native side does not
 * know them, so a liveness question would wrongly call them ended.
 */
const launchesInFlight = new Set<string>();
/**
 * Workspaces whose agent the user asked to stop, in any window; the exit that follows keeps
 * them "paused". Every window that holds the record patches it on the exit, so each must know.
 */
const stopsRequested = new Set<string>();
/** Tells this application's other windows of stops asked for and of agents started again. */
const STOP_CHANNEL = 'pendra-agent-stops';
const stopChannel =
  typeof BroadcastChannel === 'function' ? new BroadcastChannel(STOP_CHANNEL) : null;
// In node (tests) an open channel would keep the process alive; pages have no unref.
(stopChannel as { unref?: () => void } | null)?.unref?.();
stopChannel?.addEventListener('message', (event: MessageEvent<unknown>) => {
  const message = event.data;
  if (!isRecord(message) || typeof message.workspaceId !== 'string') return;
  if (message.stopping === true) stopsRequested.add(message.workspaceId);
  else if (message.stopping === false) stopsRequested.delete(message.workspaceId);
});

function setStopRequested(workspaceId: string, stopping: boolean): void {
  if (stopping) stopsRequested.add(workspaceId);
  else stopsRequested.delete(workspaceId);
  stopChannel?.postMessage({ workspaceId, stopping });
}
/**
 * Records started after this moment were started while this window listened, so their exit
 * reaches it: only older ones can have ended unnoticed. Another window's launch that is still
 * running its bootstrap is never paused here for that reason.
 */
const loadedAt = Date.now();

// ---- cached store -----------------------------------------------------------------------

function notifyWorkspaceListeners(): void {
  for (const listener of [...workspaceListeners]) listener([...cachedWorkspaces]);
}

export function getCachedWorkspaces(): AgentWorkspace[] {
  return [...cachedWorkspaces];
}

export function subscribeWorkspaces(listener: WorkspacesListener): () => void {
  workspaceListeners.add(listener);
  if (loaded) listener([...cachedWorkspaces]);
  return () => {
    workspaceListeners.delete(listener);
  };
}

export async function refreshWorkspaces(): Promise<AgentWorkspace[]> {
  const workspaces = await commands.listAgentWorkspaces();
  cachedWorkspaces = [...workspaces];
  loaded = true;
  const known = new Set(workspaces.map((workspace) => workspace.id));
  let pruned = false;
  for (const id of [...unread]) {
    if (!known.has(id)) pruned = unread.delete(id) || pruned;
  }
  if (pruned) unreadChanged();
  notifyWorkspaceListeners();
  void runStaleCheck();
  return [...workspaces];
}

export async function saveWorkspace(workspace: AgentWorkspace): Promise<AgentWorkspace[]> {
  if (workspace.status === 'running') launchesInFlight.add(workspace.id);
  else launchesInFlight.delete(workspace.id);
  try {
    await commands.upsertAgentWorkspace(workspace);
  } catch (error) {
    // Not stored, so no launch follows.
    launchesInFlight.delete(workspace.id);
    throw error;
  }
  return refreshWorkspaces();
}

export async function patchWorkspace(
  id: string,
  patch: AgentWorkspacePatch,
): Promise<AgentWorkspace> {
  const updated = await commands.patchAgentWorkspace(id, patch);
  const index = cachedWorkspaces.findIndex((workspace) => workspace.id === updated.id);
  cachedWorkspaces =
    index < 0
      ? [...cachedWorkspaces, updated]
      : cachedWorkspaces.map((workspace, i) => (i === index ? updated : workspace));
  notifyWorkspaceListeners();
  return updated;
}

export async function removeWorkspace(id: string): Promise<AgentWorkspace[]> {
  await commands.deleteAgentWorkspace(id);
  return refreshWorkspaces();
}

/**
 * Turns records of agents that ended while no window listened (across a restart, say) into
 * "paused". Runs after every successful refresh, one check at a time. It leaves alone records
 * whose launch is in flight here, records started since this window loaded and records whose
 * output (an agent's or its bootstrap's, which runs before the agent starts) reached this
 * window: their exit reaches this window too.
 */
async function runStaleCheck(): Promise<void> {
  if (staleCheckRunning) return;
  staleCheckRunning = true;
  try {
    const candidates = cachedWorkspaces.filter(
      (workspace) =>
        (workspace.status === 'running' || workspace.status === 'waiting-input') &&
        (workspace.startedAt ?? workspace.createdAt) <= loadedAt,
    );
    for (const workspace of candidates) {
      if (launchesInFlight.has(workspace.id) || sawLiveOutput(workspace.id)) continue;
      try {
        const running = await commands.agentIsRunning(workspace.id);
        // A launch may have begun, or its bootstrap printed, while the question was out.
        if (running || launchesInFlight.has(workspace.id) || sawLiveOutput(workspace.id)) continue;
        await patchWorkspace(workspace.id, {
          status: 'paused',
          completedAt: workspace.completedAt ?? Date.now(),
        });
      } catch {
        // One record that cannot be checked does not stop the others.
      }
    }
  } finally {
    staleCheckRunning = false;
  }
}

// ---- agent processes ----------------------------------------------------------------------

/** Starts an agent; its record no longer counts as a launch in flight once this settles. */
export async function agentSpawn(options: commands.AgentSpawnOptions): Promise<number> {
  setStopRequested(options.workspaceId, false);
  try {
    return await commands.agentSpawn(options);
  } finally {
    launchesInFlight.delete(options.workspaceId);
  }
}

/** Stops an agent at the user's request: the exit that follows leaves its record "paused". */
export async function agentKill(workspaceId: string): Promise<void> {
  setStopRequested(workspaceId, true);
  try {
    await commands.agentKill(workspaceId);
  } catch (error) {
    setStopRequested(workspaceId, false);
    throw error;
  }
}

// ---- statuses ---------------------------------------------------------------------------

export function statusLabel(status: AgentWorkspaceStatus): string {
  return STATUS_LABELS[status];
}

/** A running agent without a finished line for longer than the threshold is waiting. */
export function effectiveStatus(
  workspace: AgentWorkspace,
  now: number = Date.now(),
): AgentWorkspaceStatus {
  if (workspace.status !== 'running') return workspace.status;
  const since = lastOutputTime(workspace.id) ?? workspace.startedAt ?? workspace.createdAt;
  return now - since > IDLE_THRESHOLD_MS ? 'waiting-input' : 'running';
}

function idleTick(): void {
  const now = Date.now();
  let changed = false;
  for (const workspace of cachedWorkspaces) {
    const status =
      workspace.status === 'running' ? effectiveStatus(workspace, now) : workspace.status;
    if (lastSeenStatuses.get(workspace.id) !== status) changed = true;
    lastSeenStatuses.set(workspace.id, status);
    if (workspace.status !== 'running' || status === 'running') {
      // Re-armed: the next idle spell notifies again.
      waitingNotified.delete(workspace.id);
    } else if (!waitingNotified.has(workspace.id)) {
      waitingNotified.add(workspace.id);
      markUnread(workspace.id);
      notifyUser(workspace, 'Agent waiting on input', workspaceTitle(workspace));
    }
  }
  if (changed) notifyWorkspaceListeners();
}

// ---- events ----------------------------------------------------------------------------

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function onAgentOutput(payload: unknown): void {
  if (!isRecord(payload)) return;
  const { workspaceId, data } = payload;
  if (typeof workspaceId !== 'string' || typeof data !== 'string') return;
  feedAgentOutput(workspaceId, data, Date.now());
}

/** The record's end as this window decides it: a stop the user asked for wins over the exit. */
function exitPatch(
  workspace: AgentWorkspace,
  code: number | null,
  error: string,
  now: number,
): AgentWorkspacePatch {
  const stopped = stopsRequested.delete(workspace.id) || workspace.status === 'paused';
  const status: AgentWorkspaceStatus = stopped
    ? 'paused'
    : error !== ''
      ? 'errored'
      : code === 0
        ? 'completed'
        : 'errored';
  const patch: AgentWorkspacePatch = {
    status,
    completedAt: stopped ? (workspace.completedAt ?? now) : now,
  };
  if (code !== null) patch.exitCode = code;
  if (error !== '' && !stopped) patch.notes = error;
  return patch;
}

function onAgentExit(payload: unknown): void {
  if (!isRecord(payload) || typeof payload.workspaceId !== 'string') return;
  const workspace = cachedWorkspaces.find((record) => record.id === payload.workspaceId);
  if (!workspace) return;
  const code =
    typeof payload.code === 'number' && Number.isInteger(payload.code) ? payload.code : null;
  const error = typeof payload.error === 'string' ? payload.error : '';
  const patch = exitPatch(workspace, code, error, Date.now());
  patchWorkspace(workspace.id, patch).catch(() => {
    // The record keeps its status; the next stale check settles it.
  });
  waitingNotified.delete(workspace.id);
  // The user stopped it: nothing new to tell them.
  if (patch.status === 'paused') return;
  markUnread(workspace.id);
  const body = workspaceTitle({ ...workspace, ...definedFields(patch) });
  notifyUser(workspace, patch.status === 'completed' ? 'Agent completed' : 'Agent errored', body);
}

function definedFields(patch: AgentWorkspacePatch): Partial<AgentWorkspace> {
  const fields: Partial<AgentWorkspace> = {};
  for (const [key, value] of Object.entries(patch)) {
    if (value !== undefined && value !== null) Object.assign(fields, { [key]: value });
  }
  return fields;
}

/**
 * Starts the idle ticker and the two event listeners, each once per window; settles when the
 * listeners are registered. When a registration fails, the other is removed again and the
 * next call tries both afresh.
 */
export function ensureAgentEventStream(): Promise<void> {
  if (!tickerStarted) {
    tickerStarted = true;
    setInterval(idleTick, IDLE_TICK_MS);
  }
  listenersReady ??= Promise.allSettled([
    listenAsync('agent:output', (event) => onAgentOutput(event.payload)),
    listenAsync('agent:exit', (event) => onAgentExit(event.payload)),
  ]).then((results) => {
    const handles: UnlistenFn[] = [];
    for (const result of results) if (result.status === 'fulfilled') handles.push(result.value);
    const failure = results.find((result) => result.status === 'rejected');
    if (failure) {
      for (const unlisten of handles) unlisten();
      listenersReady = null;
      throw failure.reason;
    }
    // Otherwise registered for good: the listeners live as long as the window.
  });
  return listenersReady;
}

// ---- unread marks and notifications -------------------------------------------------------

function unreadChanged(): void {
  saveUnreadSet(unread);
  const view: ReadonlySet<string> = new Set(unread);
  for (const listener of [...unreadListeners]) listener(view);
}

function markUnread(id: string): void {
  if (id === activeOrchestrationWorkspace || unread.has(id)) return;
  unread.add(id);
  unreadChanged();
}

export function subscribeUnreadWorkspaces(listener: UnreadListener): () => void {
  unreadListeners.add(listener);
  listener(new Set(unread));
  return () => {
    unreadListeners.delete(listener);
  };
}

export function setActiveOrchestrationWorkspace(id: string | null): void {
  activeOrchestrationWorkspace = id;
  if (id !== null && unread.delete(id)) unreadChanged();
}

function documentVisible(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'visible';
}

function notifyUser(workspace: AgentWorkspace, title: string, body: string): void {
  // The user is looking at this agent already.
  if (workspace.id === activeOrchestrationWorkspace && documentVisible()) return;
  try {
    if (getSettings().agentNotifications === false) return;
  } catch {
    // Unreadable settings do not silence an agent that needs the user.
  }
  invoke('notify_user', { title, body }).catch(() => {
    // A desktop without notifications still has the unread mark.
  });
}
