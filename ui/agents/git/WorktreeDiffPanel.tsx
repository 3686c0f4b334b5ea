// The "Diff vs HEAD" tab: the worktree's uncommitted changes and untracked files against its
// last commit, as a list of files and the selected file's lines.
import { useEffect, useMemo, useState } from 'react';
import { errorText } from '../../bridge/invoke';
import { Button } from '../../common/ui/Button';
import { cn } from '../../common/lib/cn';
import { openInEditor } from './desktopOpeners';
import { gitWorktreeDiff, type Host } from './gitCommands';
import {
  diffLineKinds,
  parseUnifiedDiff,
  splitTruncation,
  type DiffFile,
  type DiffLineKind,
} from './parseUnifiedDiff';
import { counted } from './shipTexts';
import { VirtualRows } from './VirtualRows';

export interface WorktreeDiffPanelProps {
  worktreePath: string;
  host?: Host;
  /** The tab is shown: the diff is loaded only then. */
  active: boolean;
  /** Changes when the ship bar changed the worktree; the diff is loaded again. */
  reloadKey?: number;
  /** Where failures to open a file in the editor are shown. */
  onOpenError?: (message: string) => void;
  /** Reads the diff text; the worktree diff command against HEAD unless a test page says else. */
  loadDiff?: (worktreePath: string, host: Host) => Promise<string>;
}

type Loaded = { state: 'failed'; message: string } | { state: 'ready'; text: string };

const loadAgainstHead = (worktreePath: string, host: Host) =>
  gitWorktreeDiff(worktreePath, 'HEAD', host);

const BADGES: Record<DiffFile['status'], string> = {
  added: 'A',
  deleted: 'D',
  renamed: 'R',
  modified: 'M',
};

const BADGE_COLOURS: Record<DiffFile['status'], string> = {
  added: 'text-green-600',
  deleted: 'text-red-600',
  renamed: 'text-sky-600',
  modified: 'text-amber-600',
};

const LINE_CLASSES: Record<DiffLineKind, string> = {
  header: 'text-muted-foreground',
  added: 'bg-green-500/15 text-green-700 dark:text-green-300',
  removed: 'bg-red-500/15 text-red-700 dark:text-red-300',
  hunk: 'bg-sky-500/10 text-sky-700 dark:text-sky-300',
  file: 'font-semibold',
  context: '',
};

// Row heights of the two lists, in pixels; fixed so only the rows in view are drawn.
const FILE_ROW_HEIGHT = 26;
const LINE_ROW_HEIGHT = 18;

export function WorktreeDiffPanel({
  worktreePath,
  host,
  active,
  reloadKey = 0,
  onOpenError,
  loadDiff = loadAgainstHead,
}: WorktreeDiffPanelProps) {
  const [retries, setRetries] = useState(0);
  // Each load answers for one set of inputs; until the current one has answered, it is loading.
  const request = JSON.stringify([worktreePath, host ?? null, reloadKey, retries]);
  const [answer, setAnswer] = useState<{ request: string; loaded: Loaded } | null>(null);

  useEffect(() => {
    if (!active) return;
    let live = true;
    loadDiff(worktreePath, host).then(
      (text) => live && setAnswer({ request, loaded: { state: 'ready', text } }),
      (failure: unknown) =>
        live && setAnswer({ request, loaded: { state: 'failed', message: errorText(failure) } }),
    );
    return () => {
      live = false;
    };
  }, [active, worktreePath, host, request, loadDiff]);

  const loaded = answer?.request === request ? answer.loaded : null;
  if (!loaded) {
    return <div className="p-4 text-sm text-muted-foreground">Loading diff…</div>;
  }
  if (loaded.state === 'failed') {
    return (
      <div role="alert" className="flex flex-col items-start gap-2 p-4 text-sm">
        <span className="font-medium">Failed to load diff</span>
        <span className="whitespace-pre-wrap text-muted-foreground">{loaded.message}</span>
        <Button size="sm" variant="outline" onClick={() => setRetries((n) => n + 1)}>
          Retry
        </Button>
      </div>
    );
  }
  if (!loaded.text.trim() && !splitTruncation(loaded.text).truncated) {
    return <div className="p-4 text-sm text-muted-foreground">No changes vs HEAD yet</div>;
  }
  return (
    <DiffViewer
      text={loaded.text}
      worktreePath={worktreePath}
      local={!host}
      onOpenError={onOpenError}
    />
  );
}

interface DiffViewerProps {
  text: string;
  worktreePath: string;
  local: boolean;
  onOpenError?: (message: string) => void;
}

// Said above the file list when the native side's cap cut the diff: the files after the cut,
// new files among them, are missing from the list.
const TRUNCATED_NOTICE = 'The diff is cut at 256 KiB: the files after the cut are not shown.';

function DiffViewer({ text, worktreePath, local, onOpenError }: DiffViewerProps) {
  const { files, truncated } = useMemo(() => {
    const split = splitTruncation(text);
    return { files: parseUnifiedDiff(split.text), truncated: split.truncated };
  }, [text]);
  // The selection follows the text: a new diff starts at its first file.
  const [selection, setSelection] = useState({ text, index: 0 });
  const index = selection.text === text ? selection.index : 0;
  const selected = files[index];

  const openAll = () =>
    openInEditor(worktreePath).catch((failure) =>
      onOpenError?.(`Couldn't open worktree in your editor: ${errorText(failure)}`),
    );
  const openFile = (path: string) =>
    openInEditor(`${worktreePath.replace(/\/+$/, '')}/${path}`).catch((failure) =>
      onOpenError?.(`Couldn't open ${path} in your editor: ${errorText(failure)}`),
    );

  return (
    <div data-slot="diff-viewer" className="flex h-full min-h-0 text-sm">
      <div className="flex w-72 min-w-0 shrink-0 flex-col border-r border-border">
        <div className="flex items-center gap-2 border-b border-border px-2 py-1">
          <span data-slot="diff-file-count" className="flex-1 text-muted-foreground">
            {counted(files.length, 'file')}
          </span>
          {local && (
            <Button size="xs" variant="ghost" onClick={() => void openAll()}>
              Open all
            </Button>
          )}
        </div>
        {truncated && (
          <div
            role="status"
            data-slot="diff-truncated"
            className="border-b border-border px-2 py-1 text-xs text-amber-700 dark:text-amber-300"
          >
            {TRUNCATED_NOTICE}
          </div>
        )}
        <VirtualRows
          label="Changed files"
          className="flex-1"
          count={files.length}
          rowHeight={FILE_ROW_HEIGHT}
          renderRow={(row) => {
            const file = files[row] as DiffFile;
            return (
              <button
                type="button"
                data-slot="diff-file"
                data-path={file.path}
                aria-current={row === index}
                onClick={() => setSelection({ text, index: row })}
                className={cn(
                  'flex h-full w-full items-center gap-2 px-2 text-left hover:bg-muted',
                  row === index && 'bg-muted',
                )}
              >
                <Badge status={file.status} />
                {/* Cut from the left: the file name at the end matters most. */}
                <span
                  className="min-w-0 flex-1 truncate font-mono text-xs"
                  style={{ direction: 'rtl', textAlign: 'left' }}
                  title={file.path}
                >
                  <bdi>{file.path}</bdi>
                </span>
                <Counts file={file} />
              </button>
            );
          }}
        />
      </div>
      <div className="flex min-w-0 flex-1 flex-col">
        {selected ? (
          <FileBody file={selected} local={local} onOpen={() => void openFile(selected.path)} />
        ) : (
          <div className="p-4 text-muted-foreground">Select a file</div>
        )}
      </div>
    </div>
  );
}

function Badge({ status }: { status: DiffFile['status'] }) {
  return (
    <span
      data-slot="diff-badge"
      className={cn('w-3 font-mono text-xs font-bold', BADGE_COLOURS[status])}
    >
      {BADGES[status]}
    </span>
  );
}

function Counts({ file }: { file: DiffFile }) {
  return (
    <span data-slot="diff-counts" className="shrink-0 font-mono text-xs">
      <span className="text-green-600">+{file.additions}</span>{' '}
      <span className="text-red-600">−{file.deletions}</span>
    </span>
  );
}

function FileBody({ file, local, onOpen }: { file: DiffFile; local: boolean; onOpen: () => void }) {
  const lines = useMemo(() => file.body.split('\n'), [file.body]);
  const kinds = useMemo(() => diffLineKinds(lines), [lines]);
  const title = file.oldPath !== undefined ? `${file.oldPath} → ${file.path}` : file.path;
  return (
    <>
      <div
        data-slot="diff-file-header"
        className="flex items-center gap-2 border-b border-border px-2 py-1"
      >
        <Badge status={file.status} />
        <span className="min-w-0 flex-1 truncate font-mono text-xs" title={title}>
          {title}
        </span>
        <Counts file={file} />
        {local && (
          <Button size="xs" variant="ghost" onClick={onOpen}>
            Open
          </Button>
        )}
      </div>
      <VirtualRows
        label="Diff lines"
        className="flex-1 font-mono text-xs"
        count={lines.length}
        rowHeight={LINE_ROW_HEIGHT}
        renderRow={(row) => (
          <div
            data-slot="diff-line"
            data-kind={kinds[row]}
            className={cn('h-full px-2 whitespace-pre', LINE_CLASSES[kinds[row] ?? 'context'])}
            style={{ lineHeight: `${LINE_ROW_HEIGHT}px` }}
          >
            {lines[row] || ' '}
          </div>
        )}
      />
    </>
  );
}
