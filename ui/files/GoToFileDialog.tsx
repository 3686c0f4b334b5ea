// The go-to-file dialog: one input over a list. Typed text filters the project's files, listed
// once per opening; text that looks like a path browses folders instead, one listing per folder
// part of the query. The host decides the root, the starting folder and what choosing means.

import { FileIcon, FolderIcon } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke as bridgeInvoke } from '../bridge/commands';
import { errorText } from '../bridge/invoke';
import type { DirListing } from '../bridge/records';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from '../common/ui/Dialog';
import {
  FILE_LIMIT,
  fileResults,
  initialQuery,
  isPathQuery,
  pathResults,
  splitPathQuery,
  type PathResult,
} from './goToFile';
import { joinChild } from './treePaths';

export type GoToFileInvoke = {
  (
    cmd: 'editor_list_files',
    args: { root: string; limit: number; query?: string },
  ): Promise<string[]>;
  (cmd: 'editor_list_dir', args: { path: string }): Promise<DirListing>;
};

export interface GoToFileDialogProps {
  open: boolean;
  /** The folder whose files are searched, or none. */
  root?: string;
  /** A folder the query starts with, or none. */
  initialPath?: string;
  onOpenChange(open: boolean): void;
  onSelect(path: string): void;
  /** Opens a folder (as a tree); without it folders are only browsed. */
  onSelectFolder?(path: string): void;
  /** The native commands; tests hand in a stand-in. */
  invoke?: GoToFileInvoke;
}

type Item =
  | { readonly kind: 'file'; readonly path: string }
  | { readonly kind: 'path'; readonly entry: PathResult };

const defaultInvoke = bridgeInvoke as unknown as GoToFileInvoke;

const CUT_NOTICE = `This folder holds more than ${FILE_LIMIT.toLocaleString('en-US')} files: only the first ones are listed, and what you type searches all of them.`;

export function GoToFileDialog(props: GoToFileDialogProps) {
  const { open, root, initialPath, onOpenChange } = props;
  const run = props.invoke ?? defaultInvoke;
  const [files, setFiles] = useState<readonly string[]>([]);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [initialPending, setInitialPending] = useState(false);
  const lastListed = useRef<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  // The project's files, once per opening and per root; a late reply is dropped.
  useEffect(() => {
    if (!open || root === undefined) return;
    let current = true;
    run('editor_list_files', { root, limit: FILE_LIMIT }).then(
      (list) => {
        if (!current) return;
        setFiles(list);
        setError(null);
      },
      (failure: unknown) => {
        if (!current) return;
        setFiles([]);
        setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [open, root, run]);

  // Opening starts the query at the initial folder, all of it selected; closing clears it. The
  // state follows the props during render, so the first frame already shows the right query.
  const [shownFor, setShownFor] = useState<{ open: boolean; initialPath?: string }>({
    open: false,
  });
  if (shownFor.open !== open || (open && shownFor.initialPath !== initialPath)) {
    setShownFor({ open, initialPath });
    if (open) {
      const start = initialQuery(initialPath);
      setQuery(start);
      setInitialPending(start !== '');
    } else {
      setQuery('');
      setInitialPending(false);
      setError(null);
      setListing(null);
    }
  }
  useEffect(() => {
    if (!open) return;
    const start = initialQuery(initialPath);
    const frame = requestAnimationFrame(() => {
      const input = inputRef.current;
      // Keys typed before this frame (a quick typist, a paste) are not selected away.
      if (input && input.value === start) input.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [open, initialPath]);

  const pathMode = isPathQuery(query);
  const split = useMemo(() => splitPathQuery(query), [query]);

  // A project larger than the listing's limit was cut to the first files the walk met: typed
  // text then asks the walk itself, which looks at every file, and its answer replaces the
  // filtered list once it arrives.
  const listCut = files.length >= FILE_LIMIT;
  const needle = query.trim().toLowerCase();
  const [searched, setSearched] = useState<{ needle: string; files: readonly string[] } | null>(
    null,
  );
  useEffect(() => {
    if (!open || root === undefined || !listCut || pathMode || needle === '') return;
    let current = true;
    run('editor_list_files', { root, limit: FILE_LIMIT, query: needle }).then(
      (list) => current && setSearched({ needle, files: list }),
      () => undefined, // the cut list's own matches stay
    );
    return () => {
      current = false;
    };
  }, [open, root, listCut, pathMode, needle, run]);
  const searchFiles = listCut && searched?.needle === needle ? searched.files : files;

  // Path mode lists each new folder part of the query once; a reply for a superseded query is
  // dropped.
  useEffect(() => {
    if (!open || !pathMode || split.dir === lastListed.current) return;
    lastListed.current = split.dir;
    let current = true;
    run('editor_list_dir', { path: split.dir }).then(
      (result) => {
        if (!current) return;
        setListing(result);
        setError(null);
      },
      (failure: unknown) => {
        if (!current) return;
        setListing(null);
        setError(errorText(failure));
      },
    );
    return () => {
      current = false;
      // The folder was not listed after all: the next query naming it asks again.
      if (lastListed.current === split.dir) lastListed.current = null;
    };
  }, [open, pathMode, split.dir, run]);

  const [highlightFor, setHighlightFor] = useState<{ items: Item[] | null; at: number }>({
    items: null,
    at: 0,
  });
  const items = useMemo<Item[]>(
    () =>
      pathMode
        ? pathResults(listing, split.partial).map((entry) => ({ kind: 'path', entry }))
        : fileResults(searchFiles, query).map((path) => ({ kind: 'file', path })),
    [pathMode, listing, split.partial, searchFiles, query],
  );

  // The highlight starts at the top whenever the items change.
  const highlight = highlightFor.items === items ? highlightFor.at : 0;
  const setHighlight = (at: (current: number) => number) =>
    setHighlightFor({ items, at: at(highlight) });

  const close = () => onOpenChange(false);

  const browse = (name: string) => {
    setInitialPending(false);
    setQuery(`${split.prefix}${name}/`);
  };

  const choose = (item: Item | undefined) => {
    if (item === undefined) return;
    if (item.kind === 'file') {
      if (root === undefined) return;
      props.onSelect(joinChild(root, item.path));
      close();
      return;
    }
    if (listing === null) return;
    const full = joinChild(listing.dir, item.entry.name);
    if (!item.entry.isDir) {
      props.onSelect(full);
      close();
    } else if (props.onSelectFolder) {
      props.onSelectFolder(full);
      close();
    } else browse(item.entry.name);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (
      event.key === 'Enter' &&
      initialPending &&
      initialPath !== undefined &&
      initialPath !== '' &&
      props.onSelectFolder
    ) {
      event.preventDefault();
      props.onSelectFolder(initialPath);
      close();
      return;
    }
    const item = items[highlight];
    if (event.key === 'Tab' && pathMode && item?.kind === 'path' && item.entry.isDir) {
      event.preventDefault();
      browse(item.entry.name);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setHighlight((at) => Math.max(0, Math.min(items.length - 1, at + step)));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      choose(item);
    }
  };

  const emptyText = pathMode
    ? (error ?? 'Nothing here.')
    : (error ?? (root !== undefined ? 'No matching files.' : 'No folder to search.'));

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      {open && (
        <DialogContent
          className="gap-2 p-2 sm:max-w-xl"
          showCloseButton={false}
          data-testid="go-to-file"
        >
          <DialogHeader className="px-2 pt-1">
            <DialogTitle>Go to file</DialogTitle>
            <DialogDescription>
              Open a file from this project, or type a path to browse
            </DialogDescription>
          </DialogHeader>
          <input
            ref={inputRef}
            data-testid="go-to-file-input"
            className="w-full rounded-md bg-transparent px-2 py-1.5 text-sm outline-none"
            placeholder="Go to file, or type a path…"
            value={query}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => {
              setInitialPending(false);
              setQuery(event.target.value);
            }}
            onKeyDown={onKeyDown}
          />
          {listCut && !pathMode && (
            <div data-testid="go-to-file-cut" className="px-2 text-xs text-muted-foreground">
              {CUT_NOTICE}
            </div>
          )}
          <div role="listbox" className="max-h-80 overflow-y-auto" data-testid="go-to-file-list">
            {items.length === 0 && (
              <div className="px-2 py-3 text-center text-muted-foreground">{emptyText}</div>
            )}
            {items.map((item, index) => (
              <div
                key={item.kind === 'file' ? item.path : item.entry.name}
                role="option"
                aria-selected={index === highlight}
                data-testid="go-to-file-item"
                className={`flex cursor-default items-center gap-2 truncate rounded px-2 py-1 ${
                  index === highlight ? 'bg-foreground/10' : ''
                }`}
                onPointerMove={() => setHighlight(() => index)}
                onClick={() => choose(item)}
              >
                {item.kind === 'file' ? (
                  <span className="truncate">{item.path}</span>
                ) : (
                  <>
                    {item.entry.isDir ? (
                      <FolderIcon className="size-4 shrink-0" />
                    ) : (
                      <FileIcon className="size-4 shrink-0" />
                    )}
                    <span className="flex-1 truncate">
                      {item.entry.isDir ? `${item.entry.name}/` : item.entry.name}
                    </span>
                    {item.entry.isDir && (
                      <span className="text-xs text-muted-foreground">⏎ open · ⇥ browse</span>
                    )}
                  </>
                )}
              </div>
            ))}
          </div>
        </DialogContent>
      )}
    </Dialog>
  );
}
