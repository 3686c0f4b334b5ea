// Output activity of agent workspaces: whoever sees an agent's output reports it here, and
// views that follow a workspace (the ship bar) listen for it instead of polling.

type Listener = () => void;

const listenersById = new Map<string, Set<Listener>>();

/** Calls `listener` whenever output activity of the workspace's agent is reported. */
export function subscribeWorkspaceActivity(workspaceId: string, listener: Listener): () => void {
  let listeners = listenersById.get(workspaceId);
  if (!listeners) {
    listeners = new Set();
    listenersById.set(workspaceId, listeners);
  }
  listeners.add(listener);
  return () => {
    const current = listenersById.get(workspaceId);
    if (!current) return;
    current.delete(listener);
    if (current.size === 0) listenersById.delete(workspaceId);
  };
}

/** Reports output of a workspace's agent to its listeners. */
export function reportWorkspaceActivity(workspaceId: string): void {
  for (const listener of [...(listenersById.get(workspaceId) ?? [])]) listener();
}
