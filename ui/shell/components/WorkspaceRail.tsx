// One tile per workspace down the window's left edge, shown while there is more than one: a
// click makes a workspace current, a double click renames it, a right click closes it.
import { useState } from 'react';
import { PlusIcon } from 'lucide-react';
import type { Workspace } from '../model/workspace';
import type { ThemeRecord } from '../../settings/themes';
import { Tooltip } from '../../common/ui/Tooltip';
import { startWindowDrag } from './windowDrag';

/** The tile's letter: the first character of the trimmed name, upper-cased; "?" for none. */
export function workspaceLetter(name: string): string {
  const first = [...name.trim()][0];
  return first === undefined ? '?' : first.toUpperCase();
}

export interface WorkspaceRailProps {
  workspaces: readonly Workspace[];
  activeWorkspaceId: string;
  theme: ThemeRecord;
  onSelect(workspaceId: string): void;
  onAdd(): void;
  onClose(workspaceId: string): void;
  onRename(workspaceId: string, name: string): void;
}

export function WorkspaceRail(props: WorkspaceRailProps) {
  const { workspaces, activeWorkspaceId, theme } = props;
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);

  const finish = (commit: boolean) => {
    if (editing && commit && editing.text.trim() !== '')
      props.onRename(editing.id, editing.text.trim());
    setEditing(null);
  };

  return (
    <aside
      aria-label="Workspaces"
      data-testid="workspace-rail"
      className="flex h-full w-11 shrink-0 flex-col items-center gap-2 pt-9"
      onPointerDown={startWindowDrag}
    >
      {workspaces.map((workspace) => {
        const current = workspace.id === activeWorkspaceId;
        if (editing?.id === workspace.id) {
          return (
            <input
              key={workspace.id}
              autoFocus
              aria-label="Workspace name"
              className="h-8 w-[120px] self-start rounded-lg bg-black/60 px-2 text-xs text-white outline-none"
              style={{ marginLeft: 6, position: 'relative', zIndex: 40 }}
              value={editing.text}
              onChange={(event) => setEditing({ id: workspace.id, text: event.target.value })}
              onBlur={() => finish(true)}
              onKeyDown={(event) => {
                event.stopPropagation();
                if (event.key === 'Enter') finish(true);
                else if (event.key === 'Escape') finish(false);
              }}
            />
          );
        }
        return (
          <Tooltip key={workspace.id} text={workspace.name} side="right">
            <button
              type="button"
              aria-label={workspace.name}
              aria-current={current}
              data-workspace-id={workspace.id}
              className="flex size-8 shrink-0 items-center justify-center rounded-lg text-[13px] font-semibold transition-colors"
              style={{
                background: current ? theme.cursor : theme.tabHover,
                opacity: current ? 1 : hovered === workspace.id ? 0.85 : 0.55,
                color: current ? theme.background : theme.titleBarText,
              }}
              onPointerEnter={() => setHovered(workspace.id)}
              onPointerLeave={() => setHovered(null)}
              onClick={() => props.onSelect(workspace.id)}
              onDoubleClick={() => setEditing({ id: workspace.id, text: workspace.name })}
              onContextMenu={(event) => {
                event.preventDefault();
                if (workspaces.length > 1) props.onClose(workspace.id);
              }}
            >
              {workspaceLetter(workspace.name)}
            </button>
          </Tooltip>
        );
      })}
      <Tooltip text="New workspace" side="right">
        <button
          type="button"
          aria-label="New workspace"
          className="flex size-8 shrink-0 items-center justify-center rounded-lg border border-dashed opacity-50 hover:opacity-90"
          style={{ borderColor: theme.titleBarText, color: theme.titleBarText }}
          onClick={props.onAdd}
        >
          <PlusIcon className="size-4" />
        </button>
      </Tooltip>
    </aside>
  );
}
