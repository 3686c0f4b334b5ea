// What the shell does with corvane's agent list: places each blocked or working agent on the one
// tab whose panes sit in its folder, words a banner for the waiting agents that belong to no tab,
// and asks again at a pace that follows the last answer.
import type { CorvaneAgent } from '../../bridge/records';
import type { TimerFunctions } from './activityTimers';
import { listPanes } from './paneTree';
import { applyAgentStatus } from './tabFlags';
import { currentWorkspace, type WindowState } from './windowState';

/** While corvane reports agents: quick enough that a waiting agent is noticed soon. */
export const CORVANE_POLL_BUSY_MS = 4000;
/** While it reports none or is absent: rare, since nothing is likely to change. */
export const CORVANE_POLL_IDLE_MS = 30000;

export type AgentActivity = 'blocked' | 'working';

export interface AgentPlacement {
  readonly tabActivity: ReadonlyMap<string, AgentActivity>;
  readonly unplaced: readonly CorvaneAgent[];
}

export interface TabFolders {
  readonly tabId: string;
  readonly cwds: readonly string[];
}

/** Backslashes become "/", runs of "/" one, and one trailing "/" goes unless the path is "/". */
export function normalizeAgentPath(path: string): string {
  const slashed = path.replace(/\\/g, '/').replace(/\/+/g, '/');
  return slashed.length > 1 && slashed.endsWith('/') ? slashed.slice(0, -1) : slashed;
}

function isSameOrInside(folder: string, workspace: string): boolean {
  if (folder === workspace) return true;
  return workspace === '/' ? folder.startsWith('/') : folder.startsWith(`${workspace}/`);
}

function tabForCorvaneAgent(agent: CorvaneAgent, tabs: readonly TabFolders[]): string | undefined {
  if (agent.workspace === null) return undefined;
  const workspace = normalizeAgentPath(agent.workspace);
  let candidates = tabs.filter((tab) => tab.cwds.includes(workspace));
  if (candidates.length === 0)
    candidates = tabs.filter((tab) => tab.cwds.some((cwd) => isSameOrInside(cwd, workspace)));
  return candidates.length === 1 ? candidates[0]?.tabId : undefined;
}

export function placeCorvaneAgents(
  agents: readonly CorvaneAgent[],
  tabs: readonly TabFolders[],
): AgentPlacement {
  const normalized = tabs.map((tab) => ({
    tabId: tab.tabId,
    cwds: tab.cwds.map(normalizeAgentPath).filter((cwd) => cwd !== ''),
  }));
  const tabActivity = new Map<string, AgentActivity>();
  const unplaced: CorvaneAgent[] = [];
  for (const agent of agents) {
    if (agent.state !== 'blocked' && agent.state !== 'working') continue;
    const tabId = tabForCorvaneAgent(agent, normalized);
    if (tabId === undefined) {
      if (agent.state === 'blocked') unplaced.push(agent);
      continue;
    }
    if (agent.state === 'blocked' || !tabActivity.has(tabId)) tabActivity.set(tabId, agent.state);
  }
  return { tabActivity, unplaced };
}

/** The banner text for waiting agents that belong to no tab, or undefined for no banner. */
export function waitingAgentsMessage(unplaced: readonly CorvaneAgent[]): string | undefined {
  const waiting = unplaced.filter((agent) => agent.state === 'blocked');
  const [first] = waiting;
  if (first === undefined) return undefined;
  if (waiting.length === 1) {
    return first.message !== null && first.message !== ''
      ? `${first.agent} is waiting: ${first.message}`
      : `${first.agent} is waiting for you`;
  }
  if (waiting.length <= 3)
    return `${waiting.map((agent) => agent.agent).join(', ')} are waiting for you`;
  return `${waiting.length} agents are waiting for you`;
}

/** One poll step: the flags of the current workspace's tabs and the banner text. */
export function applyCorvaneAgents(
  state: WindowState,
  agents: readonly CorvaneAgent[],
): { state: WindowState; banner: string | undefined } {
  const tabs = currentWorkspace(state).tabs.map((tab) => ({
    tabId: tab.id,
    cwds: listPanes(tab.paneTree).map((pane) => pane.cwd ?? ''),
  }));
  const placement = placeCorvaneAgents(agents, tabs);
  return {
    state: applyAgentStatus(state, (tab) => placement.tabActivity.get(tab.id)),
    banner: waitingAgentsMessage(placement.unplaced),
  };
}

export interface CorvanePollOptions {
  /** The agent list; a failure must already have become the empty list. */
  fetchAgents(): Promise<CorvaneAgent[]>;
  /** Called with every answer while the poll runs. */
  onAgents(agents: CorvaneAgent[]): void;
  timers?: TimerFunctions;
}

/**
 * Asks at once, then again after each answer: one ask in flight at most. The returned function
 * stops the poll; a pending timer is cancelled and an answer arriving later is ignored.
 */
export function startCorvanePoll(options: CorvanePollOptions): () => void {
  const timers = options.timers ?? {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  let stopped = false;
  let pending: unknown;
  const ask = (): void => {
    pending = undefined;
    options
      .fetchAgents()
      .catch(() => [] as CorvaneAgent[])
      .then((agents) => {
        if (stopped) return;
        try {
          options.onAgents(agents);
        } finally {
          pending = timers.setTimeout(
            ask,
            agents.length > 0 ? CORVANE_POLL_BUSY_MS : CORVANE_POLL_IDLE_MS,
          );
        }
      })
      .catch(() => {});
  };
  ask();
  return () => {
    stopped = true;
    if (pending !== undefined) timers.clearTimeout(pending);
  };
}
