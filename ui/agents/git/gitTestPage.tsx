// A page for the end-to-end test and the benchmark of the git client
// (index.html#git-test?worktree=<path>&repo=<path>&branch=<name>[&task=<text>][&host=<ssh>]):
// the ship bar over the "Diff vs HEAD" tab of one worktree, as the orchestration view shows
// them, without the workspace around them. `window.__pendraGitTest` lets a WebDriver script
// show a diff text of its own and time its parsing and first paint.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { parseUnifiedDiff } from './parseUnifiedDiff';
import { ShipBar } from './ShipBar';
import type { ShipWorkspace } from './useShipBar';
import { WorktreeDiffPanel } from './WorktreeDiffPanel';

export interface GitTestHooks {
  /** Milliseconds to parse `text`, and the number of files found. */
  parse(text: string): { ms: number; files: number };
  /** Shows `text` in a fresh diff tab; resolves with the milliseconds until it was painted. */
  showDiff(text: string): Promise<number>;
}

declare global {
  interface Window {
    __pendraGitTest?: GitTestHooks;
  }
}

function workspaceFromHash(hash: string): ShipWorkspace {
  const params = new URLSearchParams(hash.slice(hash.indexOf('?') + 1));
  const host = params.get('host');
  return {
    id: 'git-test',
    repoPath: params.get('repo') ?? '',
    worktreePath: params.get('worktree') ?? '',
    branch: params.get('branch') ?? '',
    task: params.get('task') ?? '',
    label: params.get('label'),
    execution: host ? 'ssh' : 'local',
    sshHost: host,
  };
}

// Resolves after the frame that follows the one in which `selector` first matched: a frame's
// callbacks run before it is painted, so the next frame's callbacks run after that paint.
function afterPaintOf(selector: string): Promise<void> {
  return new Promise((resolve) => {
    const look = () => {
      if (document.querySelector(selector)) requestAnimationFrame(() => resolve());
      else requestAnimationFrame(look);
    };
    look();
  });
}

function GitTestPage({ workspace }: { workspace: ShipWorkspace }) {
  const [reloadKey, setReloadKey] = useState(0);
  const [openError, setOpenError] = useState<string | null>(null);
  const [benchDiff, setBenchDiff] = useState<{ text: string; round: number } | null>(null);
  const onAfterChange = useCallback(() => setReloadKey((n) => n + 1), []);
  const benchText = benchDiff?.text;
  const loadBenchDiff = useCallback(() => Promise.resolve(benchText ?? ''), [benchText]);

  useEffect(() => {
    let round = 0;
    window.__pendraGitTest = {
      parse(text) {
        const start = performance.now();
        const files = parseUnifiedDiff(text).length;
        return { ms: performance.now() - start, files };
      },
      async showDiff(text) {
        round += 1;
        const start = performance.now();
        setBenchDiff({ text, round });
        await afterPaintOf(`[data-round="${round}"] [data-slot="diff-viewer"]`);
        return performance.now() - start;
      },
    };
    return () => {
      delete window.__pendraGitTest;
    };
  }, []);

  if (benchDiff) {
    return (
      <div className="h-full" data-round={benchDiff.round}>
        <WorktreeDiffPanel
          key={benchDiff.round}
          worktreePath={workspace.worktreePath}
          active
          loadDiff={loadBenchDiff}
        />
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col">
      <ShipBar workspace={workspace} onAfterChange={onAfterChange} />
      <div className="border-b border-border px-2 py-1 text-sm font-medium">Diff vs HEAD</div>
      {openError && (
        <div role="alert" className="px-2 py-1 text-sm text-destructive">
          {openError}
        </div>
      )}
      <div className="min-h-0 flex-1">
        <WorktreeDiffPanel
          worktreePath={workspace.worktreePath}
          host={workspace.execution === 'ssh' ? workspace.sshHost : null}
          active
          reloadKey={reloadKey}
          onOpenError={setOpenError}
        />
      </div>
    </div>
  );
}

export function mountGitTestPage(root: HTMLElement): void {
  createRoot(root).render(<GitTestPage workspace={workspaceFromHash(location.hash)} />);
}
