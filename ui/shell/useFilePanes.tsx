// The workspace shell's editor and file-tree panes: their views, the file-tree toggle, opening a
// file chosen in a tree (with the "Unsaved changes" question before an editor's unsaved work is
// replaced) and the go-to-file dialog with its host. App wires it in with a few lines.
import { isRemoteViewerConnected } from '../remote/remoteAccess';
import { registerEditorSurface } from '../remote/remoteSurfaces';
import {
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useState,
  type MutableRefObject,
} from 'react';
import { presentRemoteDialog } from '../remote/remoteDialogs';
import { useRemoteDialogMirror } from './dialogs/useRemoteDialogMirror';
import {
  goToFileChoices,
  goToFileSpec,
  remoteGoToFileTarget,
  REMOTE_LIST_LIMIT,
} from './model/remoteGoToFile';
import { invoke } from '../bridge/commands';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import { createAtlasContext, measureCell } from '../terminal/render/atlasMetrics';
import { terminalFontFamily } from '../terminal/render/terminalFontFamily';
import {
  settleUnsaved,
  unsavedAnswer,
  unsavedBeforeOpenDialog,
  type DescribedDialogSpec,
} from './model/describedDialog';
import {
  editorPaneOf,
  goToFileStartFolder,
  openFileFromTree,
  readableEditorShare,
  replaceEditorFile,
  setPaneDirty,
  toggleFileTree,
} from './model/fileTreeOperations';
import { paneKind, type Pane } from './model/pane';
import { randomId } from './model/ids';
import * as paneOps from './model/paneOperations';
import type { Tab } from './model/tab';
import { openFileTab, openFolderTab } from './model/tabOperations';
import { currentWorkspace, type WindowState } from './model/windowState';
import { activeTabOf } from './model/workspace';
import { DescribedDialog } from './components/DescribedDialog';

const FilesPane = lazy(() => import('../files/FilesPane').then((m) => ({ default: m.FilesPane })));
const EditorPane = lazy(() =>
  import('../editor/EditorPane').then((m) => ({ default: m.EditorPane })),
);
// Loaded the first time the dialog opens.
const GoToFileDialog = lazy(() =>
  import('../files/GoToFileDialog').then((m) => ({ default: m.GoToFileDialog })),
);

export interface FilePanesHost {
  stateRef: MutableRefObject<WindowState>;
  apply(change: (state: WindowState) => WindowState): void;
  /** The folder the tab's active pane's shell reports now. */
  reportedFolder(tab: Tab | undefined): string | undefined;
  terminalStates: MutableRefObject<Map<string, TerminalScreen>>;
  dirtyEditorPanes: MutableRefObject<Set<string>>;
  editorSavers: MutableRefObject<Map<string, () => Promise<boolean>>>;
  settings: SettingsDocument;
  theme: ThemeRecord;
}

interface OpenQuestion {
  readonly desc: DescribedDialogSpec;
  readonly tabId: string;
  readonly paneId: string;
  readonly filePath: string;
}

interface GoToFileState {
  readonly open: boolean;
  readonly root?: string;
  readonly initialPath?: string;
}

/**
 * The share of the tab an editor needs to be readable, measured on screen: the tab's layer and
 * the editor's cell in the current font. 0 when either cannot be measured.
 */
function readableShareOnScreen(
  tabId: string,
  settings: Pick<SettingsDocument, 'fontFamily' | 'fontSize'>,
): number {
  const layer = document.querySelector(`[data-tab-layer="${CSS.escape(tabId)}"]`);
  const width = layer?.getBoundingClientRect().width ?? 0;
  if (!(width > 0)) return 0;
  try {
    const family = terminalFontFamily(settings.fontFamily);
    const cell = measureCell(createAtlasContext(1, 1), family, settings.fontSize, 1).cellWidth;
    return readableEditorShare(width, cell);
  } catch {
    return 0;
  }
}

export function useFilePanes(host: FilePanesHost) {
  const { stateRef, apply, reportedFolder, terminalStates, dirtyEditorPanes, editorSavers } = host;
  const { settings } = host;
  const [question, setQuestion] = useState<OpenQuestion>();
  const [goToFile, setGoToFile] = useState<GoToFileState>({ open: false });
  const [goToFileLoaded, setGoToFileLoaded] = useState(false);
  if (goToFile.open && !goToFileLoaded) setGoToFileLoaded(true);

  const replaceFile = useCallback(
    (tabId: string, paneId: string, filePath: string) => {
      dirtyEditorPanes.current.delete(paneId);
      apply((s) => replaceEditorFile(s, tabId, paneId, filePath));
    },
    [apply, dirtyEditorPanes],
  );

  const openFromTree = useCallback(
    (tabId: string, filePath: string) => {
      const { state, outcome } = openFileFromTree(
        stateRef.current,
        tabId,
        filePath,
        dirtyEditorPanes.current,
        randomId,
        readableShareOnScreen(tabId, settings),
      );
      if (outcome.kind === 'ask')
        setQuestion({ ...outcome, desc: unsavedBeforeOpenDialog(filePath) });
      else apply(() => state);
    },
    [apply, stateRef, dirtyEditorPanes, settings],
  );

  const setDirty = useCallback(
    (tabId: string, paneId: string, dirty: boolean) => {
      const set = dirtyEditorPanes.current;
      if (set.has(paneId) === dirty) return;
      if (dirty) set.add(paneId);
      else set.delete(paneId);
      apply((s) => setPaneDirty(s, tabId, dirty));
    },
    [apply, dirtyEditorPanes],
  );

  const operations = useMemo(
    () => ({
      toggleFileTree: () =>
        apply((s) => toggleFileTree(s, reportedFolder(activeTabOf(currentWorkspace(s))))),
      openGoToFile: () => {
        const tab = activeTabOf(currentWorkspace(stateRef.current));
        const live = terminalStates.current.get(paneOps.activePaneIdOf(tab))?.cwd;
        const start = goToFileStartFolder(tab, live);
        if (start === undefined) {
          setGoToFile({ open: true });
          return;
        }
        const show = (root: string) => setGoToFile({ open: true, root, initialPath: start });
        invoke('editor_workspace_root', { path: start }).then(
          (root) => show(root === '' ? start : root),
          () => show(start),
        );
      },
    }),
    [apply, reportedFolder, stateRef, terminalStates],
  );

  const renderFilePane = (tab: Tab, pane: Pane, isActive: boolean) => {
    const kind = paneKind(pane);
    const activate = () => apply((s) => paneOps.activatePane(s, tab.id, pane.id));
    if (kind === 'file-tree')
      return (
        <Suspense fallback={null}>
          <FilesPane
            seedPath={pane.treeSeed as string}
            exactRoot={pane.treeExact === true}
            activePath={editorPaneOf(tab)?.filePath}
            settings={host.settings}
            theme={host.theme}
            isActive={isActive}
            onActivate={activate}
            isRemoteViewerConnected={isRemoteViewerConnected}
            onOpenFile={(path) => openFromTree(tab.id, path)}
          />
        </Suspense>
      );
    if (kind === 'editor')
      return (
        <Suspense fallback={null}>
          <EditorPane
            filePath={pane.filePath as string}
            settings={host.settings}
            theme={host.theme}
            isActive={isActive}
            onActivate={activate}
            isRemoteViewerConnected={isRemoteViewerConnected}
            registerEditorSurface={registerEditorSurface}
            onTitleChange={(title) =>
              apply((s) =>
                paneOps.setPaneTitle(s, tab.id, pane.id, title, host.settings.steadyTabs === true),
              )
            }
            onDirtyChange={(dirty) => setDirty(tab.id, pane.id, dirty)}
            onSaveReady={(save) => editorSavers.current.set(pane.id, save)}
          />
        </Suspense>
      );
    return null;
  };

  const answerQuestion = (actionId: string) => {
    const asked = question;
    setQuestion(undefined);
    if (asked === undefined) return;
    void settleUnsaved(unsavedAnswer(actionId), editorSavers.current.get(asked.paneId), () =>
      replaceFile(asked.tabId, asked.paneId, asked.filePath),
    );
  };
  // The same question for a remote viewer, withdrawn once it is settled.
  useRemoteDialogMirror(question?.desc, (answer) => answerQuestion(answer.action));

  // The go-to-file picker for a remote viewer: offered when the dialog opens on a project root;
  // it stays offered when the local dialog closes, and the viewer's answer closes the local one.
  const goToFileRoot = goToFile.open ? goToFile.root : undefined;
  useEffect(() => {
    if (goToFileRoot === undefined) return;
    const root = goToFileRoot;
    let cancelled = false;
    invoke('editor_list_files', { root, limit: REMOTE_LIST_LIMIT }).then(
      (paths) => {
        if (cancelled) return;
        presentRemoteDialog(
          goToFileSpec(root, paths),
          (answer) => {
            setGoToFile({ open: false });
            const target = remoteGoToFileTarget(root, paths, answer);
            if (target !== undefined) apply((s) => openFileTab(s, target));
          },
          (_fieldId, query) => goToFileChoices(paths, query),
        );
      },
      () => {
        // No listing: nothing is offered; the local dialog works as before.
      },
    );
    return () => {
      cancelled = true;
    };
  }, [goToFileRoot, apply]);

  const dialogs = (
    <>
      <DescribedDialog desc={question?.desc} onAnswer={answerQuestion} />
      {goToFileLoaded && (
        <Suspense fallback={null}>
          <GoToFileDialog
            open={goToFile.open}
            root={goToFile.root}
            initialPath={goToFile.initialPath}
            onOpenChange={(open) => setGoToFile((g) => (open ? { ...g, open } : { open: false }))}
            onSelect={(path) => apply((s) => openFileTab(s, path))}
            onSelectFolder={(path) => apply((s) => openFolderTab(s, path))}
          />
        </Suspense>
      )}
    </>
  );

  return { operations, renderFilePane, dialogs };
}
