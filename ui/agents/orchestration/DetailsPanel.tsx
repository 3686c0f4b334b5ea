// Every fact of one agent workspace as a grid of fields, with copy buttons for the paths and the
// branch a user pastes elsewhere, and the full task below.
import { useEffect, useState } from 'react';
import type { AgentWorkspace, AgentWorkspaceStatus } from '../../bridge/records';
import { statusLabel } from '../agentStore';
import { relativeTime } from './statusBadge';

/** How long a copy button says "copied". */
const COPIED_SHOWN_MS = 1200;

function CopyButton({ title, text }: { title: string; text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      title="Copy"
      aria-label={`Copy ${title.toLowerCase()}`}
      className="ml-1 text-[10px] underline opacity-70"
      onClick={() => {
        // The webview lets the page use the clipboard; a refusal leaves it as it was.
        navigator.clipboard?.writeText(text).catch(() => {});
        setCopied(true);
      }}
    >
      {copied ? 'copied' : 'copy'}
    </button>
  );
}

interface Field {
  title: string;
  value: string;
  copy?: boolean;
  wide?: boolean;
}

export function DetailsPanel(props: { workspace: AgentWorkspace; status: AgentWorkspaceStatus }) {
  const { workspace, status } = props;
  const label = workspace.label ?? '';
  const fields: Field[] = [
    { title: 'Branch', value: workspace.branch, copy: true },
    { title: 'Runtime', value: workspace.runtime },
    { title: 'Status', value: statusLabel(status) },
    ...(label === '' ? [] : [{ title: 'Label', value: label }]),
    { title: 'Created', value: relativeTime(workspace.createdAt) },
    { title: 'Started', value: relativeTime(workspace.startedAt) },
    ...(workspace.completedAt == null
      ? []
      : [{ title: 'Completed', value: relativeTime(workspace.completedAt) }]),
    ...(workspace.exitCode == null
      ? []
      : [{ title: 'Exit code', value: String(workspace.exitCode) }]),
    { title: 'Worktree', value: workspace.worktreePath, copy: true, wide: true },
    { title: 'Repository', value: workspace.repoPath, copy: true, wide: true },
    ...(workspace.sessionId == null || workspace.sessionId === ''
      ? []
      : [{ title: 'Session', value: workspace.sessionId, wide: true }]),
  ];
  return (
    <div
      className="flex flex-col gap-2 rounded border border-white/10 p-2 text-xs"
      role="region"
      aria-label="Workspace details"
    >
      <dl className="grid grid-cols-3 gap-2">
        {fields.map((field) => (
          <div key={field.title} className={field.wide ? 'col-span-3' : undefined}>
            <dt className="text-[10px] uppercase opacity-60">{field.title}</dt>
            <dd className="font-mono break-all">
              {field.value}
              {field.copy === true && <CopyButton title={field.title} text={field.value} />}
            </dd>
          </div>
        ))}
      </dl>
      {workspace.task !== '' && (
        <div>
          <div className="text-[10px] uppercase opacity-60">Task</div>
          <p className="whitespace-pre-wrap">{workspace.task}</p>
        </div>
      )}
    </div>
  );
}
