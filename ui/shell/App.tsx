// The workspace shell of a main window: its workspaces, tabs and split panes, the tab bar and the
// workspace rail, the pane area with a live shell in every terminal pane, the close questions,
// the stored layout of the main window and the remote viewers' tab channels.
//
// Every change of the window state goes through `apply`, which computes the next state from the
// latest one at once (so quick successive steps build on each other before React redraws) and
// keeps side effects (closing the window, asking a question) out of state updaters.
import {
  lazy,
  startTransition,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import {
  moveSettingsApiKeyToKeyFile,
  subscribeKeychainApiKeyBroadcast,
} from '../settings/apiKeyPresence';
import {
  getSettings,
  loadSettingsAtStart,
  reloadConfigFile,
  subscribeSettingsBroadcast,
  updateSettings,
} from '../settings/settingsStore';
import { resolveTheme } from '../settings/themes';
import { useSettings } from '../settings/useSettings';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import { writeClipboardText } from '../terminal/pane/clipboard';
import { ShellExitBanner } from '../terminal/pane/ShellExitBanner';
import { TerminalPane } from '../terminal/pane/TerminalPane';
import { SEARCH_TOGGLE_EVENT, SearchBar } from '../terminal/search/SearchBar';
import { FOCUS_TERMINAL_EVENT } from '../terminal/pane/usePaneFocus';
import { invoke } from '../bridge/commands';
import { currentWindowLabel } from '../bridge/events';
import { invokeRaw } from '../bridge/invoke';
import { hasNativeBridge } from '../bridge/native';
import { closeWindow as closeNativeWindow } from '../bridge/shellCommands';
import { logDiagnostic } from '../common/diagnostics/logDiagnostic';
import { installWindowFocusTracking } from '../common/lib/windowFocus';
import { createActivityTimers, type ActivityTimers } from './model/activityTimers';
import { chromeColors, lightThemeId } from './model/chromeColors';
import {
  closeTabNow,
  requestCloseTab,
  requestCloseWorkspace,
  type CloseConfirmation,
  type TabWorkCheck,
} from './model/closeTab';
import {
  settleUnsaved,
  unsavedAnswer,
  unsavedBeforeCloseDialog,
  type DescribedDialogSpec,
} from './model/describedDialog';
import { paneKind, type Pane } from './model/pane';
import { paneAreaCorners } from './model/paneBoxes';
import * as paneOps from './model/paneOperations';
import { findPane, listPanes } from './model/paneTree';
import {
  answersRemoteChannels,
  applyRemoteTabAction,
  parseRemoteTabAction,
  remoteChannels,
  remoteTabList,
} from './model/remoteTabs';
import { remotePasteText } from './model/remotePaste';
import { tabDisplayName, type Tab } from './model/tab';
import { clearTabActivity, markTabActivity } from './model/tabFlags';
import * as tabOps from './model/tabOperations';
import { loadTabState, saveTabState } from './model/tabStateStorage';
import {
  closeWorkspace,
  currentWorkspace,
  cycleWorkspace,
  initialWindowState,
  newWorkspace,
  renameWorkspace,
  selectWorkspace,
  type WindowState,
} from './model/windowState';
import { activeTabOf } from './model/workspace';
import * as panelOps from './model/panels';
import { PendingChordNotice } from './keys/PendingChordNotice';
import { useShellKeyboard } from './keys/useShellKeyboard';
import { openNewWindow } from './windows/newWindow';
import { useCloseGuard } from './windows/useCloseGuard';
import { AgentBanner } from './components/AgentBanner';
import { CloseConfirmationDialog } from './components/CloseConfirmationDialog';
import { DescribedDialog } from './components/DescribedDialog';
import { PaneArea, type PaneAreaLayer } from './components/PaneArea';
import { TabBar, TabBarSpace } from './components/TabBar';
import { aiToolButton, shellToolButtons, summaryToolButton } from './components/shellTools';
import { WorkspaceRail } from './components/WorkspaceRail';
import { isMacPlatform } from './components/shortcutLabels';
import { startWindowDrag } from './components/windowDrag';
import type { ShellOperations } from './shellOperations';
import { publishShellForTests } from './shellTestHook';
import { useMcpQuestions } from './dialogs/useMcpQuestions';
import { useShellDialogs } from './dialogs/useShellDialogs';
import { listenOnChannel, listenRemoteChannels, postOnChannel } from './remoteChannels';
import { ViewerPaneMode, viewerPaneChannels } from './model/viewerPanes';
import { isRemoteViewerConnected, startRemoteControlHub } from '../remote/remoteAccess';
import { ViewerApprovalBanner } from '../remote/ViewerApproval';
import { useAgentViews } from './useAgentViews';
import { useCorvanePoll } from './useCorvanePoll';
import { afterFirstFrames, firstFrames } from '../terminal/pane/firstFrames';
import { useFilePanes } from './useFilePanes';
import { SuggestionCardSlot, useTerminalWiring } from './useTerminalWiring';
import { sessionFactsForTab, sessionSummarySpec } from './model/sessionSummary';
import { useRemoteDialogMirror } from './dialogs/useRemoteDialogMirror';
import { isWorthHandoff, type SessionFacts } from '../ai/sessionFacts';

// The bar's search and settings buttons do what the search and settings keys do.
const SHELL_TOOLS = shellToolButtons({
  toggleSearch: () => void window.dispatchEvent(new Event(SEARCH_TOGGLE_EVENT)),
  openSettings: () => {
    invoke('open_settings_window').catch(() => {});
  },
});

// The assistant's panel is its own module, loaded the first time the panel opens.
const AiPanel = lazy(() => import('../ai/AiPanel').then((m) => ({ default: m.AiPanel })));
// The summary overlay and the session hand-off are loaded the first time they open.
const SummaryOverlay = lazy(() =>
  import('../ai/SummaryOverlay').then((m) => ({ default: m.SummaryOverlay })),
);
const HandoffDialog = lazy(() =>
  import('../ai/HandoffDialog').then((m) => ({ default: m.HandoffDialog })),
);

export function App() {
  if (!hasNativeBridge()) {
    return (
      <main className="flex h-full items-center justify-center bg-neutral-950 text-sm text-neutral-400">
        pendra&apos;s terminal runs inside the pendra application.
      </main>
    );
  }
  return <WorkspaceShell windowLabel={currentWindowLabel()} />;
}

const storage = () => window.localStorage;

/** How long after its render in slices begins the tab bar may wait for it. */
const TAB_BAR_LATEST_MS = 1000;
/** The longest the bar's render waits for the first terminal frames. */
const TAB_BAR_WAIT_MS = 2000;

/** Asks the active terminal pane to take the keyboard focus, one frame from now. */
function focusActiveTerminal() {
  requestAnimationFrame(() => window.dispatchEvent(new Event(FOCUS_TERMINAL_EVENT)));
}

interface UnsavedQuestion {
  readonly desc: DescribedDialogSpec;
  readonly tabId: string;
  readonly paneId: string;
}

function WorkspaceShell({ windowLabel }: { windowLabel: string }) {
  const settings = useSettings();
  const theme = useMemo(
    () => resolveTheme(String(settings.theme), settings.customTheme),
    [settings.theme, settings.customTheme],
  );
  const lightTheme = settings.theme === lightThemeId;
  const translucentWindow = isMacPlatform();
  const colors = chromeColors(String(settings.theme), theme, translucentWindow);
  const [ready, setReady] = useState(false);
  // The tab bar is drawn in a task after the one that draws the panes: the panes' effects start
  // their shells and ask for the terminal's faces, which the first prompt waits for, and the two
  // drawn in one task held the page's main thread for well over 100 ms. Until then its box is
  // held empty, so the panes keep their size. The bar's first render is long (over 400 ms of
  // the thread on a busy machine): it is a transition, which React renders in slices. An urgent
  // update starts a transition's render over, and the shells' first output brings many, so
  // past TAB_BAR_LATEST_MS the bar is drawn in one piece. Its render begins once the terminal
  // panes shown at start have drawn their first frame (its slices took turns with their
  // renderers' set-up steps and held the prompt back), or after TAB_BAR_WAIT_MS at the latest.
  const [tabBarShown, setTabBarShown] = useState(false);
  useEffect(() => {
    if (!ready || tabBarShown) return undefined;
    let whole: number | undefined;
    let sliced: number | undefined;
    const stopWaiting = afterFirstFrames(firstFrames, TAB_BAR_WAIT_MS, () => {
      sliced = window.setTimeout(() => startTransition(() => setTabBarShown(true)), 0);
      whole = window.setTimeout(() => setTabBarShown(true), TAB_BAR_LATEST_MS);
    });
    return () => {
      stopWaiting();
      window.clearTimeout(sliced);
      window.clearTimeout(whole);
    };
  }, [ready, tabBarShown]);
  const [state, setState] = useState<WindowState>(() =>
    initialWindowState(loadTabState({ windowLabel, storage, reportDiagnostic: logDiagnostic })),
  );
  const stateRef = useRef(state);
  const [confirmation, setConfirmation] = useState<CloseConfirmation>();
  const [unsavedQuestion, setUnsavedQuestion] = useState<UnsavedQuestion>();
  const [panels, setPanels] = useState(panelOps.closedPanels);
  const panelsRef = useRef(panelOps.closedPanels);
  const applyPanels = useCallback((change: (p: panelOps.PanelState) => panelOps.PanelState) => {
    panelsRef.current = change(panelsRef.current);
    setPanels(panelsRef.current);
  }, []);
  // Set when the shell itself closes its window, so the close request that follows passes.
  const closeConfirmed = useRef(false);

  // What the shell keeps per pane beside the records.
  const terminalStates = useRef(new Map<string, TerminalScreen>());
  const pasteFunctions = useRef(new Map<string, (text: string) => void>());
  const ptyWriters = useRef(new Map<string, (bytes: Uint8Array) => void>());
  const dirtyEditorPanes = useRef(new Set<string>());
  const editorSavers = useRef(new Map<string, () => Promise<boolean>>());
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  });

  const pruneWiring = useRef<(alive: ReadonlySet<string>) => void>(() => {});

  /** Drops what the shell keeps for panes that are no longer in any tab. */
  const pruneRegistries = useCallback((next: WindowState) => {
    const alive = paneOps.allPaneIds(next);
    for (const registry of [
      terminalStates.current,
      pasteFunctions.current,
      ptyWriters.current,
      editorSavers.current,
    ])
      for (const id of registry.keys()) if (!alive.has(id)) registry.delete(id);
    for (const id of dirtyEditorPanes.current)
      if (!alive.has(id)) dirtyEditorPanes.current.delete(id);
    pruneWiring.current(alive);
  }, []);

  const apply = useCallback(
    (change: (state: WindowState) => WindowState) => {
      const before = stateRef.current;
      const next = change(before);
      if (next === before) return;
      stateRef.current = next;
      setState(next);
      if (next.workspaces !== before.workspaces) pruneRegistries(next);
    },
    [pruneRegistries],
  );

  const wiring = useTerminalWiring({ settings, stateRef, terminalStates, apply });
  useEffect(() => {
    pruneWiring.current = wiring.prune;
  });
  const { exitInfo, restarts } = wiring;
  const historyRef = useRef(wiring.history);
  useEffect(() => {
    historyRef.current = wiring.history;
  });

  // The session summary: the facts of the tab it was asked for, kept while the dialog is open.
  const [sessionFacts, setSessionFacts] = useState<SessionFacts>();
  const showHandoff = useCallback(
    (tab: Tab) => {
      applyPanels((p) => panelOps.showSessionSummary(p, tab.id));
      setSessionFacts(sessionFactsForTab(tab, historyRef.current));
    },
    [applyPanels],
  );
  const closeHandoff = useCallback(() => {
    applyPanels((p) => ({ ...p, sessionSummaryTabId: undefined }));
    setSessionFacts(undefined);
  }, [applyPanels]);
  useRemoteDialogMirror(
    sessionFacts === undefined ? undefined : sessionSummarySpec(sessionFacts),
    closeHandoff,
  );
  /** A closing tab offers its hand-off when the user wants that and the session did something. */
  const offerHandoffOnClose = useCallback(
    (tab: Tab | undefined) => {
      if (tab === undefined || settingsRef.current.sessionHandoffOnClose !== true) return;
      const facts = sessionFactsForTab(tab, historyRef.current);
      if (!isWorthHandoff(facts)) return;
      applyPanels((p) => panelOps.showSessionSummary(p, tab.id));
      setSessionFacts(facts);
    },
    [applyPanels],
  );

  const workCheck = useMemo<TabWorkCheck>(
    () => ({
      hasRunningCommand: (tab) =>
        listPanes(tab.paneTree).some(
          (pane) => terminalStates.current.get(pane.id)?.promptMarkers.at(-1)?.type === 'C',
        ),
      hasUnsavedEditor: (tab) =>
        listPanes(tab.paneTree).some((pane) => dirtyEditorPanes.current.has(pane.id)),
    }),
    [],
  );

  /** The folder the tab's active pane's shell reports now; none for other kinds of panes. */
  const reportedFolder = useCallback((tab: Tab | undefined): string | undefined => {
    if (tab === undefined) return undefined;
    const cwd = terminalStates.current.get(paneOps.activePaneIdOf(tab))?.cwd;
    return cwd === undefined || cwd === '' ? undefined : cwd;
  }, []);
  const activeTab = () => activeTabOf(currentWorkspace(stateRef.current));
  const filePanes = useFilePanes({
    stateRef,
    apply,
    reportedFolder,
    terminalStates,
    dirtyEditorPanes,
    editorSavers,
    settings,
    theme,
  });
  const filePaneOperations = filePanes.operations;

  const closeThisWindow = useCallback(() => {
    closeConfirmed.current = true;
    closeNativeWindow().catch((error: unknown) => {
      closeConfirmed.current = false;
      logDiagnostic('error', 'shell', 'Closing the window failed', error);
    });
  }, []);

  const requestClose = useCallback(
    (tabId: string) => {
      const closing = tabOps.findTab(stateRef.current, tabId);
      const { state: next, outcome } = requestCloseTab(stateRef.current, tabId, workCheck);
      apply(() => next);
      if (outcome.kind === 'close-window') closeThisWindow();
      else if (outcome.kind === 'confirm') setConfirmation(outcome.confirmation);
      else if (outcome.kind === 'closed') {
        focusActiveTerminal();
        offerHandoffOnClose(closing);
      }
    },
    [apply, workCheck, closeThisWindow, offerHandoffOnClose],
  );

  const removePane = useCallback(
    (tabId: string) => {
      const { state: next, outcome } = paneOps.removeActivePane(stateRef.current, tabId);
      if (outcome.kind === 'close-tab') requestClose(tabId);
      else if (outcome.kind === 'removed') {
        apply(() => next);
        focusActiveTerminal();
      }
    },
    [apply, requestClose],
  );

  /** Closes a tab's active pane; an editor pane with unsaved changes asks first. */
  const closeTabPane = useCallback(
    (tabId: string) => {
      const pane = paneOps.unsavedPaneToClose(stateRef.current, tabId, dirtyEditorPanes.current);
      if (pane !== undefined) {
        setUnsavedQuestion({ desc: unsavedBeforeCloseDialog(pane.title), tabId, paneId: pane.id });
        return;
      }
      removePane(tabId);
    },
    [removePane],
  );

  const requestCloseWindow = useCallback(() => {
    const tabs = currentWorkspace(stateRef.current).tabs;
    const processes = tabs.filter((t) => workCheck.hasRunningCommand(t)).map(tabDisplayName);
    const unsaved = tabs.filter((t) => workCheck.hasUnsavedEditor(t)).map(tabDisplayName);
    if (processes.length === 0 && unsaved.length === 0) closeThisWindow();
    else setConfirmation({ kind: 'window', processes, unsaved });
  }, [workCheck, closeThisWindow]);

  const requestWorkspaceClose = useCallback(
    (workspaceId: string) => {
      const result = requestCloseWorkspace(stateRef.current, workspaceId, workCheck);
      apply(() => result.state);
      if (result.confirmation !== undefined) setConfirmation(result.confirmation);
    },
    [apply, workCheck],
  );

  const dialogs = useShellDialogs({ ready, settings, theme, focusActiveTerminal });
  const agentViews = useAgentViews({
    theme,
    appearance: settings.appearance === 'light' ? 'light' : 'dark',
    activeFolder: useCallback(
      () => reportedFolder(activeTabOf(currentWorkspace(stateRef.current))),
      [reportedFolder],
    ),
    showOrchestration: useCallback(() => apply((s) => tabOps.showOrchestration(s)), [apply]),
    showTerminal: useCallback(() => apply((s) => tabOps.showTerminal(s)), [apply]),
    openTerminalAt: useCallback(
      (folder: string) => apply((s) => tabOps.newTab(s, folder)),
      [apply],
    ),
    settings: useCallback(() => settingsRef.current, []),
    updateSettings,
    writer: useCallback((paneId: string) => ptyWriters.current.get(paneId), []),
    paneFolder: useCallback((paneId: string) => {
      const live = terminalStates.current.get(paneId)?.cwd;
      if (live !== undefined && live !== '') return live;
      for (const tab of currentWorkspace(stateRef.current).tabs) {
        const pane = findPane(tab.paneTree, paneId);
        if (pane !== undefined) return pane.cwd ?? tab.cwd;
      }
      return undefined;
    }, []),
  });
  const openAgentLauncher = agentViews.openLauncher;
  const toggleOrchestration = useCallback(
    () => apply((s) => tabOps.toggleOrchestration(s)),
    [apply],
  );
  // pendra's MCP server asks about the panes of this window and for the person's consent.
  const mcpQuestions = useMcpQuestions(() => {
    const workspace = currentWorkspace(stateRef.current);
    return {
      tabs: workspace.tabs.map((tab) => ({
        id: tab.id,
        title: tabDisplayName(tab),
        activePaneId: tab.activePaneId,
        panes: listPanes(tab.paneTree),
      })),
      activeTabId: workspace.activeTabId,
      screenFor: (paneId) => terminalStates.current.get(paneId),
    };
  });

  const operations = useMemo<ShellOperations>(
    () => ({
      newTab: () =>
        apply((s) => tabOps.newTab(s, reportedFolder(activeTabOf(currentWorkspace(s))))),
      closeActivePane: () => closeTabPane(activeTab().id),
      closeActiveTab: () => requestClose(activeTab().id),
      closeWindow: requestCloseWindow,
      reopenClosedTab: () => apply(tabOps.reopenClosedTab),
      duplicateActiveTab: () =>
        apply((s) =>
          tabOps.duplicateActiveTab(s, reportedFolder(activeTabOf(currentWorkspace(s)))),
        ),
      splitActivePane: (direction) => {
        apply((s) =>
          paneOps.splitActivePane(s, direction, reportedFolder(activeTabOf(currentWorkspace(s)))),
        );
        focusActiveTerminal();
      },
      focusPaneInDirection: (side) => {
        const before = stateRef.current;
        apply((s) => paneOps.focusPaneInDirection(s, side));
        if (stateRef.current !== before) focusActiveTerminal();
      },
      cyclePane: (step) => {
        apply((s) => paneOps.cyclePane(s, step));
        focusActiveTerminal();
      },
      cycleTab: (step) => apply((s) => tabOps.cycleTab(s, step)),
      selectTab: (tabId) => apply((s) => tabOps.selectTab(s, tabId)),
      newWorkspace: () => apply((s) => newWorkspace(s)),
      closeCurrentWorkspace: () => requestWorkspaceClose(stateRef.current.activeWorkspaceId),
      cycleWorkspace: (step) => apply((s) => cycleWorkspace(s, step)),
      selectWorkspace: (workspaceId) => apply((s) => selectWorkspace(s, workspaceId)),
      openNewWindow: () => void openNewWindow(),
      openSettings: () => {
        invoke('open_settings_window').catch(() => {});
      },
      toggleAiPanel: () => applyPanels(panelOps.toggleAiPanel),
      toggleSummary: () => applyPanels(panelOps.toggleSummary),
      showSessionSummary: () => showHandoff(activeTab()),
      clearScreen: () => {
        const tab = activeTab();
        if (tab.kind === 'orchestration') return;
        ptyWriters.current.get(paneOps.activePaneIdOf(tab))?.(new Uint8Array([0x0c]));
      },
      // The search bar keeps its own open state and gives the focus back when it closes.
      toggleSearch: () => void window.dispatchEvent(new Event(SEARCH_TOGGLE_EVENT)),
      openQuickSettings: dialogs.openQuickSettings,
      toggleOrchestration,
      openAgentLauncher,
      ...filePaneOperations,
    }),
    [
      apply,
      applyPanels,
      showHandoff,
      reportedFolder,
      closeTabPane,
      requestClose,
      requestCloseWindow,
      requestWorkspaceClose,
      dialogs.openQuickSettings,
      toggleOrchestration,
      openAgentLauncher,
      filePaneOperations,
    ],
  );

  // ---- keys, the application menu's actions and close requests ------------------------------

  const pendingChord = useShellKeyboard({
    bindings: settings.keybindings,
    fontSize: () => getSettings().fontSize,
    operations,
    selectTabAt: (index) => {
      const tab = currentWorkspace(stateRef.current).tabs[index];
      if (tab !== undefined) operations.selectTab(tab.id);
    },
    setFontSize: (size) => updateSettings({ fontSize: size }),
  });
  useCloseGuard(closeConfirmed, requestCloseWindow);

  // ---- start-up: settings, focus tracking, the settings broadcast ---------------------------

  useEffect(() => {
    installWindowFocusTracking();
    let live = true;
    loadSettingsAtStart()
      .catch((error: unknown) =>
        logDiagnostic('error', 'settings', 'Loading settings failed', error),
      )
      .finally(() => {
        if (live) setReady(true);
      })
      .then(() => moveSettingsApiKeyToKeyFile())
      .catch((error: unknown) => logDiagnostic('warn', 'settings', 'AI key check failed', error));
    const stopKeyBroadcast = subscribeKeychainApiKeyBroadcast();
    const stopBroadcast = subscribeSettingsBroadcast();
    const onFocus = () => void reloadConfigFile();
    window.addEventListener('focus', onFocus);
    return () => {
      live = false;
      stopKeyBroadcast();
      stopBroadcast();
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  useEffect(() => {
    invoke('set_secure_keyboard_entry', { enabled: settings.secureKeyboardEntry === true }).catch(
      () => {},
    );
  }, [settings.secureKeyboardEntry]);

  useEffect(() => {
    document.documentElement.classList.toggle('dark', settings.appearance !== 'light');
  }, [settings.appearance]);

  useEffect(() => {
    for (const element of [document.documentElement, document.body])
      element.style.setProperty('background', colors.page, 'important');
  }, [colors.page]);

  // ---- the stored layout: every change once the settings have loaded ------------------------

  useEffect(() => {
    if (ready) saveTabState({ windowLabel, storage }, state.workspaces, state.activeWorkspaceId);
  }, [ready, windowLabel, state.workspaces, state.activeWorkspaceId]);

  // ---- activity: the flag stays on while output keeps coming --------------------------------

  const activity = useRef<ActivityTimers | null>(null);
  useEffect(() => {
    const timers = createActivityTimers((tabId) => apply((s) => clearTabActivity(s, tabId)));
    activity.current = timers;
    return () => {
      timers.dispose();
      activity.current = null;
    };
  }, [apply]);

  // ---- agents under corvane: tab marks and the banner for those without a tab here ----------

  const agentBanner = useCorvanePoll(stateRef, apply);

  // ---- the remote viewers' channels, in the main window only -------------------------------

  const workspace = currentWorkspace(state);
  const shownTab = activeTabOf(workspace);
  const answersRemote = answersRemoteChannels(windowLabel);

  useEffect(() => startRemoteControlHub(), []);

  useEffect(() => {
    if (answersRemote) postOnChannel(remoteChannels.tabs, remoteTabList(stateRef.current));
  }, [answersRemote, workspace.tabs, shownTab.id]);

  // The viewer's pane list: published in pane mode whenever the shown tab's panes change.
  const [paneMode] = useState(() => new ViewerPaneMode());
  const [paneIndexes, setPaneIndexes] = useState<ReadonlyMap<string, number>>(new Map());
  const publishViewerPanes = useCallback(() => {
    const shown = activeTabOf(currentWorkspace(stateRef.current));
    const message = paneMode.publish(shown, (paneId) => terminalStates.current.get(paneId));
    if (message === null) return;
    postOnChannel(viewerPaneChannels.panes, message);
    setPaneIndexes(new Map(paneMode.indexOf));
  }, [paneMode]);
  useEffect(() => {
    if (answersRemote) publishViewerPanes();
  }, [answersRemote, publishViewerPanes, workspace.tabs, shownTab.id]);
  useEffect(() => {
    if (!answersRemote) return undefined;
    const stops = [
      listenOnChannel(viewerPaneChannels.panesRequest, () => {
        paneMode.request();
        publishViewerPanes();
      }),
      listenOnChannel(viewerPaneChannels.paneMode, (data) => {
        if (paneMode.setMode(data)) setPaneIndexes(new Map());
      }),
      listenOnChannel(viewerPaneChannels.paneAction, (data) => {
        const paneId = (data as { paneId?: unknown } | null)?.paneId;
        const tab = activeTabOf(currentWorkspace(stateRef.current));
        if (typeof paneId !== 'string' || !listPanes(tab.paneTree).some((p) => p.id === paneId))
          return;
        apply((s) => paneOps.activatePane(s, tab.id, paneId));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [answersRemote, paneMode, publishViewerPanes, apply]);

  useEffect(
    () =>
      listenRemoteChannels(windowLabel, {
        onTabsRequest: () => postOnChannel(remoteChannels.tabs, remoteTabList(stateRef.current)),
        onTabAction: (data) => {
          const action = parseRemoteTabAction(data);
          if (action === undefined) return;
          const result = applyRemoteTabAction(stateRef.current, action, workCheck, reportedFolder);
          apply(() => result.state);
          if (result.notice !== undefined)
            postOnChannel(remoteChannels.tabs, {
              type: 'notice',
              level: 'warn',
              text: result.notice,
            });
          if (result.replay)
            setTimeout(() => postOnChannel(remoteChannels.replayRequest, 'replay'), 0);
          if (result.close?.kind === 'close-window') closeThisWindow();
        },
        onPastePaths: (data) => {
          const paste = remotePasteText(data);
          if (paste === undefined) return;
          const tab = tabOps.findTab(stateRef.current, paste.tabId);
          if (tab === undefined || tab.kind === 'orchestration') return;
          pasteFunctions.current.get(paneOps.activePaneIdOf(tab))?.(paste.text);
        },
        onListenFailure: (name, error) =>
          logDiagnostic('warn', 'shell', `Could not listen on ${name}`, error),
      }),
    [windowLabel, apply, workCheck, reportedFolder, closeThisWindow],
  );

  // ---- the window title follows the shown tab ------------------------------------------------

  const shownName = tabDisplayName(shownTab);
  useEffect(() => {
    document.title = shownName === '' ? 'pendra' : `${shownName} — pendra`;
  }, [shownName]);

  useEffect(
    () =>
      publishShellForTests({
        state: () => stateRef.current,
        screen: (paneId) => terminalStates.current.get(paneId),
        panels: () => panelsRef.current,
        operations,
        commandHistory: () => wiring.history,
      }),
    [operations, wiring.history],
  );

  // ---- drawing --------------------------------------------------------------------------------

  const renderPane = (tab: Tab, pane: Pane, isActive: boolean, isVisible: boolean) => {
    if (paneKind(pane) !== 'terminal') return filePanes.renderFilePane(tab, pane, isActive);
    const exit = exitInfo.get(pane.id);
    return (
      <>
        <TerminalPane
          key={restarts.get(pane.id) ?? 0}
          paneId={pane.id}
          settings={settings}
          theme={theme}
          isActive={isActive && exit === undefined}
          isVisible={isVisible}
          isRemoteViewerConnected={isRemoteViewerConnected}
          remotePaneIndex={isVisible ? paneIndexes.get(pane.id) : undefined}
          initialCwd={pane.cwd ?? tab.cwd}
          initialCommand={pane.pendingCommand ?? null}
          initialPromptText={pane.promptText ?? null}
          onRunCommandInNewTab={(command, folder) =>
            apply((s) => tabOps.placeInNewTab(s, command, folder ?? undefined))
          }
          onActivate={() => apply((s) => paneOps.activatePane(s, tab.id, pane.id))}
          onTitleChange={(title) =>
            apply((s) =>
              paneOps.setPaneTitle(s, tab.id, pane.id, title, settingsRef.current.steadyTabs),
            )
          }
          onCwdChange={(folder) => {
            apply((s) => paneOps.setPaneCwd(s, tab.id, pane.id, folder));
            wiring.onCwdChange(pane.id, folder);
          }}
          onCommandSubmitted={(line) => wiring.recordSubmitted(pane.id, line)}
          onAgentCommandDetected={(command) => agentViews.handleAgentCommand(pane.id, command)}
          onExit={(info) => wiring.onShellExit(tab.id, pane.id, info)}
          onActivity={() => {
            apply((s) => markTabActivity(s, tab.id));
            activity.current?.touch(tab.id);
          }}
          onCycleTab={(step) => operations.cycleTab(step)}
          onStateReady={(screen) => terminalStates.current.set(pane.id, screen)}
          onPasteReady={(paste) => pasteFunctions.current.set(pane.id, paste)}
          onWriteToPtyReady={(write) => ptyWriters.current.set(pane.id, write)}
        />
        {exit !== undefined && (
          <ShellExitBanner
            theme={theme}
            info={exit}
            onRestart={() => wiring.restartPane(pane.id)}
            onClose={() => wiring.closeExitedPane(tab.id, pane.id)}
          />
        )}
      </>
    );
  };

  // Every tab of every workspace keeps its layer, so hidden tabs and the panes of workspaces
  // left behind stay alive; only the shown tab's layer is displayed.
  const layers: PaneAreaLayer[] = state.workspaces.flatMap((w) =>
    w.tabs
      .filter((t) => t.kind !== 'orchestration')
      .map((t) => ({ tab: t, shown: w.id === workspace.id && t.id === shownTab.id })),
  );

  const orchestrationShown = shownTab.kind === 'orchestration';

  const tabBarOnTop = settings.tabBarPosition !== 'left';
  const aiOpen = panels.aiPanelOpen;
  const aiPosition = settings.aiPanelPosition;
  const aiBeside = aiPosition !== 'bottom';
  const aiButton = aiToolButton(aiOpen);
  // Once opened the panel stays mounted (hidden while closed), so its chat and input survive.
  const [aiMounted, setAiMounted] = useState(false);
  if (aiOpen && !aiMounted) setAiMounted(true);
  // Text another part of the window puts into the panel's input once (a suggestion's question).
  const [aiPendingText, setAiPendingText] = useState<{ id: number; text: string } | null>(null);
  // The panel's size while its edge is dragged; the setting is written when the drag ends.
  const [aiLiveSize, setAiLiveSize] = useState<number | null>(null);
  const askAi = (text: string) => {
    setAiPendingText({ id: Date.now(), text });
    applyPanels((p) => ({ ...p, aiPanelOpen: true }));
  };
  const aiPaneId = paneOps.activePaneIdOf(shownTab);
  const aiPanelBox = aiMounted && (
    <div
      className="min-h-0 min-w-0 shrink-0 overflow-hidden"
      data-testid="ai-panel-box"
      style={{
        display: aiOpen ? undefined : 'none',
        [aiBeside ? 'width' : 'height']: aiLiveSize ?? settings.aiPanelSize,
        borderRadius: tabBarOnTop && aiBeside ? '0 0 8px 8px' : 8,
        background: lightTheme ? theme.background : colors.page,
        color: theme.foreground,
      }}
    >
      <Suspense fallback={null}>
        <AiPanel
          open={aiOpen}
          settings={settings}
          getTerminalState={() =>
            terminalStates.current.get(
              paneOps.activePaneIdOf(activeTabOf(currentWorkspace(stateRef.current))),
            )
          }
          paneId={paneOps.activePaneIdOf(shownTab)}
          commandHistory={settings.storeCommandHistory ? wiring.history : []}
          onPasteToTerminal={(text) =>
            pasteFunctions.current.get(
              paneOps.activePaneIdOf(activeTabOf(currentWorkspace(stateRef.current))),
            )?.(text)
          }
          onClose={() => {
            applyPanels((p) => ({ ...p, aiPanelOpen: false }));
            focusActiveTerminal();
          }}
          onRequestTerminalFocus={focusActiveTerminal}
          onUpdateSettings={updateSettings}
          externalPaste={aiPendingText}
          onExternalPasteHandled={() => setAiPendingText(null)}
          detectedIssue={wiring.detectedIssues.get(aiPaneId) ?? null}
          onDismissDetectedIssue={() => wiring.dismissDetectedIssue(aiPaneId)}
          onLiveResize={setAiLiveSize}
        />
      </Suspense>
    </div>
  );
  const areaCorners = paneAreaCorners(tabBarOnTop);

  return (
    <main
      className="flex h-screen w-full flex-row overflow-hidden"
      style={{ background: colors.chrome, opacity: settings.opacity }}
    >
      {ready && state.workspaces.length > 1 && (
        <WorkspaceRail
          workspaces={state.workspaces}
          activeWorkspaceId={workspace.id}
          theme={theme}
          onSelect={operations.selectWorkspace}
          onAdd={operations.newWorkspace}
          onClose={requestWorkspaceClose}
          onRename={(id, name) => apply((s) => renameWorkspace(s, id, name))}
        />
      )}
      <div className={`flex min-w-0 flex-1 ${tabBarOnTop ? 'flex-col' : 'flex-row'}`}>
        {ready && !tabBarShown && (
          <TabBarSpace
            tabBarPosition={settings.tabBarPosition}
            sidebarWidth={settings.sidebarWidth}
          />
        )}
        {tabBarShown && (
          <TabBar
            tabs={workspace.tabs}
            activeTabId={shownTab.id}
            theme={theme}
            activeTabBackground={translucentWindow ? undefined : colors.page}
            barColor={colors.chrome}
            tabStyle={settings.tabStyle}
            tabBarPosition={settings.tabBarPosition}
            steadyTabs={settings.steadyTabs}
            sidebarWidth={settings.sidebarWidth}
            onSidebarWidthChange={(width) => updateSettings({ sidebarWidth: width })}
            onSelectTab={operations.selectTab}
            onNewTab={operations.newTab}
            onCloseTab={requestClose}
            onReorderTabs={(from, to) => apply((s) => tabOps.reorderTabs(s, from, to))}
            onDuplicateTab={(tabId) =>
              apply((s) => tabOps.duplicateTab(s, tabId, reportedFolder(tabOps.findTab(s, tabId))))
            }
            onCopyTabContents={(tabId) => {
              const tab = tabOps.findTab(stateRef.current, tabId);
              if (tab === undefined || tab.kind !== 'terminal') return;
              const screen = terminalStates.current.get(paneOps.activePaneIdOf(tab));
              if (screen) writeClipboardText(screen.getScrollbackText());
            }}
            onSplitTab={(tabId, direction) => {
              apply((s) =>
                paneOps.splitTab(s, tabId, direction, reportedFolder(tabOps.findTab(s, tabId))),
              );
              focusActiveTerminal();
            }}
            onClosePane={closeTabPane}
            onRenameTab={(tabId, text) => apply((s) => tabOps.renameTab(s, tabId, text))}
            tools={[
              {
                ...summaryToolButton(panels.summaryOpen, tabBarOnTop),
                onClick: operations.toggleSummary,
              },
              { ...aiButton, onClick: operations.toggleAiPanel },
              ...SHELL_TOOLS,
            ]}
            onToggleOrchestration={toggleOrchestration}
            orchestrationActive={orchestrationShown}
            orchestrationUnread={agentViews.unread}
          />
        )}
        <div
          className={`relative flex min-h-0 min-w-0 flex-1 ${aiBeside ? 'flex-row' : 'flex-col'}`}
          style={{
            padding: tabBarOnTop ? '0 6px 6px 6px' : '8px 6px 6px 0',
            gap: aiOpen ? 6 : 0,
          }}
        >
          {aiPosition === 'left' && aiPanelBox}
          {!tabBarOnTop && (
            <div
              className="absolute top-0 right-0 left-0 h-2"
              onPointerDown={startWindowDrag}
              onDoubleClick={() => {
                invokeRaw('plugin:window|toggle_maximize').catch(() => {});
              }}
            />
          )}
          <div
            className="relative min-h-0 flex-1 overflow-hidden"
            data-testid="pane-area"
            style={{
              background: lightTheme ? theme.background : colors.page,
              boxShadow: tabBarOnTop
                ? 'inset 0.5px 0 0 rgba(0,0,0,0.35), inset -0.5px 0 0 rgba(0,0,0,0.35), inset 0 -0.5px 0 rgba(0,0,0,0.35)'
                : 'inset 0 0 0 0.5px rgba(0,0,0,0.35)',
            }}
          >
            {ready && (
              <PaneArea
                layers={layers}
                areaCorners={areaCorners}
                cornerColor={colors.chrome}
                inactivePaneDim={settings.inactivePaneDim}
                lightTheme={lightTheme}
                accent={theme.cursor}
                dividerColor={theme.tabHover}
                renderPane={renderPane}
                onResizeSplit={(tabId, splitId, sizes) =>
                  apply((s) => paneOps.resizeSplit(s, tabId, splitId, sizes))
                }
              />
            )}
            {ready && orchestrationShown && agentViews.orchestrationElement}
            {ready && !orchestrationShown && agentViews.bannerElement}
            <PendingChordNotice strokes={pendingChord} />
            {panels.summaryOpen && (
              <Suspense fallback={null}>
                <SummaryOverlay
                  key={panels.summaryKey}
                  getTerminalState={() =>
                    terminalStates.current.get(
                      paneOps.activePaneIdOf(activeTabOf(currentWorkspace(stateRef.current))),
                    )
                  }
                  settings={settings}
                  theme={theme}
                  onDismiss={() => applyPanels((p) => ({ ...p, summaryOpen: false }))}
                />
              </Suspense>
            )}
            <SuggestionCardSlot
              theme={theme}
              activePaneId={paneOps.activePaneIdOf(shownTab)}
              bottomOffset={exitInfo.has(paneOps.activePaneIdOf(shownTab)) ? 56 : 0}
              onInsertCommand={(paneId, text) => {
                const tab = paneOps.tabHoldingPane(stateRef.current, paneId);
                if (tab) apply((s) => paneOps.activatePane(s, tab.id, paneId));
                pasteFunctions.current.get(paneId)?.(text);
                focusActiveTerminal();
              }}
              onAskAi={askAi}
            />
          </div>
          {aiPosition !== 'left' && aiPanelBox}
        </div>
      </div>
      <SearchBar
        isDark={settings.appearance !== 'light'}
        activeTargetId={(() => {
          const tab = activeTabOf(currentWorkspace(state));
          return tab ? paneOps.activePaneIdOf(tab) : '';
        })()}
        targets={currentWorkspace(state).tabs.flatMap((tab) => {
          const panes = listPanes(tab.paneTree);
          return panes.map((pane, i) => ({
            id: pane.id,
            tabId: tab.id,
            tabTitle: tabDisplayName(tab),
            paneLabel: panes.length > 1 ? `(Pane ${i + 1})` : '',
          }));
        })}
        getTerminalStates={() => terminalStates.current}
        onSelectTarget={(paneId) => {
          const tab = currentWorkspace(stateRef.current).tabs.find((t) =>
            listPanes(t.paneTree).some((p) => p.id === paneId),
          );
          if (tab) apply((s) => paneOps.activatePane(tabOps.selectTab(s, tab.id), tab.id, paneId));
        }}
      />
      <CloseConfirmationDialog
        confirmation={confirmation}
        onCancel={() => {
          setConfirmation(undefined);
          focusActiveTerminal();
        }}
        onConfirm={() => {
          const asked = confirmation;
          setConfirmation(undefined);
          if (asked === undefined) return;
          if (asked.kind === 'window') closeThisWindow();
          else if (asked.kind === 'tab' && asked.tabId !== undefined) {
            const tabId = asked.tabId;
            const closing = tabOps.findTab(stateRef.current, tabId);
            apply((s) => closeTabNow(s, tabId));
            offerHandoffOnClose(closing);
          } else if (asked.kind === 'workspace' && asked.workspaceId !== undefined) {
            const workspaceId = asked.workspaceId;
            apply((s) => closeWorkspace(s, workspaceId));
          }
          focusActiveTerminal();
        }}
      />
      {filePanes.dialogs}
      <AgentBanner text={agentBanner} titleBar={theme.titleBar} titleBarText={theme.titleBarText} />
      <DescribedDialog
        desc={unsavedQuestion?.desc}
        onAnswer={(actionId) => {
          const asked = unsavedQuestion;
          setUnsavedQuestion(undefined);
          if (asked === undefined) return;
          void settleUnsaved(
            unsavedAnswer(actionId),
            editorSavers.current.get(asked.paneId),
            () => {
              apply((s) => paneOps.activatePane(s, asked.tabId, asked.paneId));
              removePane(asked.tabId);
            },
          );
        }}
      />
      {dialogs.element}
      {sessionFacts !== undefined && (
        <Suspense fallback={null}>
          <HandoffDialog
            open
            facts={sessionFacts}
            settings={settings}
            onClose={() => {
              closeHandoff();
              focusActiveTerminal();
            }}
          />
        </Suspense>
      )}
      {agentViews.launcherElement}
      {mcpQuestions.element}
      {answersRemote && <ViewerApprovalBanner />}
    </main>
  );
}
