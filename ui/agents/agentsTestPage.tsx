// A page for the end-to-end test of the workspace store (index.html#agents-test?workspace=<id>):
// the store's output rows of one workspace drawn as styled text, with the store's cached record
// above them. `window.__pendraAgentsTest` lets a WebDriver script save a record and start its
// agent through the store, and read back what the store holds.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { AgentWorkspace } from '../bridge/records';
import type { CellColor } from '../terminal/core/Cell';
import {
  agentSpawn,
  ensureAgentEventStream,
  getCachedWorkspaces,
  saveWorkspace,
  subscribeWorkspaceRows,
  subscribeWorkspaces,
  type AgentSpawnOptions,
  type OutputRow,
} from './agentStore';

export interface AgentsTestHooks {
  save(workspace: AgentWorkspace): Promise<void>;
  spawn(options: AgentSpawnOptions): Promise<number>;
  /** The rows last handed to this page's row listener. */
  rows(): OutputRow[];
  record(): AgentWorkspace | null;
}

declare global {
  interface Window {
    __pendraAgentsTest?: AgentsTestHooks;
  }
}

const colorText = (color: CellColor) =>
  color.type === 'default'
    ? 'default'
    : color.type === 'indexed'
      ? `indexed ${color.index}`
      : `rgb ${color.r} ${color.g} ${color.b}`;

function AgentsTestPage({ workspaceId }: { workspaceId: string }) {
  const [rows, setRows] = useState<OutputRow[]>([]);
  const [status, setStatus] = useState('none');

  useEffect(() => {
    let latest: OutputRow[] = [];
    window.__pendraAgentsTest = {
      save: async (workspace) => {
        await saveWorkspace(workspace);
      },
      spawn: (options) => agentSpawn(options),
      rows: () => latest,
      record: () => getCachedWorkspaces().find((w) => w.id === workspaceId) ?? null,
    };
    const stopRows = subscribeWorkspaceRows(workspaceId, (next) => {
      latest = next;
      setRows(next);
    });
    const stopRecords = subscribeWorkspaces((list) =>
      setStatus(list.find((w) => w.id === workspaceId)?.status ?? 'none'),
    );
    void ensureAgentEventStream();
    return () => {
      stopRows();
      stopRecords();
      delete window.__pendraAgentsTest;
    };
  }, [workspaceId]);

  return (
    <div className="p-2 font-mono text-sm">
      <div data-slot="agent-status">{status}</div>
      <div data-slot="agent-rows">
        {rows.map((row, r) => (
          <div key={r} data-slot="agent-row">
            {row.length === 0
              ? ' '
              : row.map((run, i) => (
                  <span key={i} data-fg={colorText(run.fg)} data-bold={run.attrs.bold}>
                    {run.text}
                  </span>
                ))}
          </div>
        ))}
      </div>
    </div>
  );
}

export function mountAgentsTestPage(root: HTMLElement): void {
  const params = new URLSearchParams(location.hash.slice(location.hash.indexOf('?') + 1));
  createRoot(root).render(
    <AgentsTestPage workspaceId={params.get('workspace') ?? 'agents-test'} />,
  );
}
