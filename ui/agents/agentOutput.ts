// One live screen per agent workspace in this window, fed by the agents' output events and,
// for what an agent wrote before this window listened, by its transcript. Listeners get the
// screen as styled rows, at most once per animation frame.
import { invoke } from '../bridge/commands';
import { TerminalScreen } from '../terminal/core/TerminalScreen';
import { VtParser } from '../terminal/core/VtParser';
import { outputRows, type OutputRow } from './outputRows';

/** The size of the agent's own pseudo-terminal, so its screen lays out the same way here. */
export const AGENT_SCREEN_ROWS = 40;
export const AGENT_SCREEN_COLS = 120;

export type RowListener = (rows: OutputRow[]) => void;
export type ActivityListener = () => void;

export interface AgentOutputState {
  terminal: TerminalScreen;
  parser: VtParser;
  rowListeners: Set<RowListener>;
  activityListeners: Set<ActivityListener>;
  hydrated: boolean;
  sawLive: boolean;
}

const outputStates = new Map<string, AgentOutputState>();
const hydrations = new Map<string, Promise<void>>();
const pendingFlushes = new Set<AgentOutputState>();
/** Time of the last output chunk holding a line feed, per workspace. */
const lastOutputTimes = new Map<string, number>();

const utf8 = new TextEncoder();

function outputStateOf(workspaceId: string): AgentOutputState {
  let state = outputStates.get(workspaceId);
  if (!state) {
    const terminal = new TerminalScreen(AGENT_SCREEN_ROWS, AGENT_SCREEN_COLS);
    state = {
      terminal,
      parser: new VtParser(terminal),
      rowListeners: new Set(),
      activityListeners: new Set(),
      hydrated: false,
      sawLive: false,
    };
    outputStates.set(workspaceId, state);
  }
  return state;
}

function isCurrent(workspaceId: string, state: AgentOutputState): boolean {
  return outputStates.get(workspaceId) === state;
}

function flush(workspaceId: string, state: AgentOutputState): void {
  pendingFlushes.delete(state);
  // A screen forgotten since the flush was scheduled has no listeners left to tell.
  if (!isCurrent(workspaceId, state)) return;
  if (state.rowListeners.size > 0) {
    const rows = outputRows(state.terminal);
    for (const listener of [...state.rowListeners]) listener(rows);
  }
  for (const listener of [...state.activityListeners]) listener();
}

function scheduleFlush(workspaceId: string, state: AgentOutputState): void {
  if (pendingFlushes.has(state)) return;
  if (typeof requestAnimationFrame !== 'function') {
    flush(workspaceId, state);
    return;
  }
  pendingFlushes.add(state);
  requestAnimationFrame(() => flush(workspaceId, state));
}

/** Feeds one live output chunk into the workspace's screen. */
export function feedAgentOutput(workspaceId: string, data: string, now: number): void {
  const state = outputStateOf(workspaceId);
  state.sawLive = true;
  state.parser.process(utf8.encode(data));
  // Only a finished line counts as activity: a spinner redrawing one line is an idle agent.
  if (data.includes('\n')) lastOutputTimes.set(workspaceId, now);
  scheduleFlush(workspaceId, state);
}

/** Whether output of the workspace (its agent's or its bootstrap's) reached this window. */
export function sawLiveOutput(workspaceId: string): boolean {
  return outputStates.get(workspaceId)?.sawLive ?? false;
}

/** When the workspace last printed a line in this window, if it has. */
export function lastOutputTime(workspaceId: string): number | undefined {
  return lastOutputTimes.get(workspaceId);
}

/**
 * Shows what the agent wrote before this window listened, once per window. Live output and the
 * transcript are never both shown: a transcript that arrives after live output is dropped.
 */
function hydrate(workspaceId: string, state: AgentOutputState): Promise<void> {
  const pending = hydrations.get(workspaceId);
  if (pending) return pending;
  const load = (async () => {
    if (state.sawLive) return;
    try {
      const text = await invoke('agent_transcript_load', { workspaceId });
      if (!state.sawLive && typeof text === 'string' && text !== '') {
        state.parser.process(utf8.encode(text));
      }
    } catch {
      // Without a transcript the screen starts empty; live output still comes.
    }
  })().finally(() => {
    state.hydrated = true;
  });
  hydrations.set(workspaceId, load);
  return load;
}

export function subscribeWorkspaceRows(workspaceId: string, listener: RowListener): () => void {
  const state = outputStateOf(workspaceId);
  state.rowListeners.add(listener);
  if (state.hydrated || state.sawLive) {
    listener(outputRows(state.terminal));
  } else {
    void hydrate(workspaceId, state).then(() => {
      if (state.rowListeners.has(listener) && isCurrent(workspaceId, state)) {
        listener(outputRows(state.terminal));
      }
    });
  }
  return () => {
    state.rowListeners.delete(listener);
  };
}

export function subscribeWorkspaceActivity(
  workspaceId: string,
  listener: ActivityListener,
): () => void {
  const state = outputStateOf(workspaceId);
  state.activityListeners.add(listener);
  return () => {
    state.activityListeners.delete(listener);
  };
}

/** Forgets the workspace's screen here and clears its transcript in the background. */
export function clearWorkspaceOutput(workspaceId: string): void {
  const state = outputStates.get(workspaceId);
  if (state) pendingFlushes.delete(state);
  outputStates.delete(workspaceId);
  hydrations.delete(workspaceId);
  invoke('agent_transcript_clear', { workspaceId }).catch(() => {
    // The transcript stays; the next window to read it shows it again, nothing worse.
  });
}
