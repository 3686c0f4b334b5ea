// React glue of the terminal wiring: the run tracker's timer, the command history (loaded once,
// stored after every change), the exit banners and restarts, the issues found per pane and the
// assistant's suggestion card.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type RefObject,
} from 'react';
import { gitRepoRoot } from '../agents/git/gitCommands';
import { assistantHooks, type RunIssue, type SuggestionStore } from '../ai/assistantHooks';
import { logDiagnostic } from '../common/diagnostics/logDiagnostic';
import { openFromStorage, sealForStorage } from '../settings/sealedStorage';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import type { SubmittedLine } from '../terminal/core/screenText';
import type { PtyExit } from '../terminal/pane/PtyOutputClient';
import { pageNotificationService } from '../terminal/runs/backgroundNotification';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { createCommandHistoryStore } from '../terminal/runs/historyStore';
import { trimRunHistory } from '../terminal/runs/runHistory';
import * as paneOps from './model/paneOperations';
import { tabDisplayName } from './model/tab';
import { currentWorkspace, type WindowState } from './model/windowState';
import { activeTabOf } from './model/workspace';
import { RUN_TRACKER_INTERVAL_MS, TerminalWiring } from './terminalWiring';

const historyStore = createCommandHistoryStore({
  storage: () => window.localStorage,
  seal: sealForStorage,
  open: async (stored) => String(await openFromStorage(stored)),
  report: (message, error) => logDiagnostic('warn', 'history', message, error),
});

export interface TerminalWiringParts {
  settings: SettingsDocument;
  stateRef: RefObject<WindowState>;
  terminalStates: RefObject<Map<string, TerminalScreen>>;
  /** Applies a change of the window state. */
  apply(change: (state: WindowState) => WindowState): void;
}

const without = <V,>(map: ReadonlyMap<string, V>, key: string) => {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
};

export function useTerminalWiring({
  settings,
  stateRef,
  terminalStates,
  apply,
}: TerminalWiringParts) {
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  });
  const [history, setHistory] = useState<readonly CommandRun[]>([]);
  const historyRef = useRef(history);
  useEffect(() => {
    historyRef.current = history;
  });
  const [historyLoaded, setHistoryLoaded] = useState(false);
  const [exitInfo, setExitInfo] = useState<ReadonlyMap<string, PtyExit>>(new Map());
  const [restarts, setRestarts] = useState<ReadonlyMap<string, number>>(new Map());
  const [detectedIssues, setDetectedIssues] = useState<ReadonlyMap<string, RunIssue | null>>(
    new Map(),
  );

  // Made on first use, outside rendering.
  const wiringRef = useRef<TerminalWiring | null>(null);
  const wiring = useCallback(
    () => (wiringRef.current ??= createWiring(stateRef, terminalStates, settingsRef, historyRef)),
    [stateRef, terminalStates],
  );
  useEffect(
    () => () => {
      wiringRef.current?.dispose();
      wiringRef.current = null;
    },
    [],
  );

  // ---- the tracker ---------------------------------------------------------------------------

  useEffect(() => {
    const timer = window.setInterval(() => {
      const { runs, issues } = wiring().tick();
      if (runs.length === 0) return;
      const current = settingsRef.current;
      if (current.storeCommandHistory)
        setHistory((previous) =>
          trimRunHistory([...runs, ...previous], current.commandHistoryLimit),
        );
      setDetectedIssues((previous) => new Map([...previous, ...issues]));
    }, RUN_TRACKER_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [wiring]);

  // ---- the history: read once, then stored after every change -------------------------------

  useEffect(() => {
    let live = true;
    void historyStore.load(settingsRef.current.commandHistoryLimit).then((loaded) => {
      if (!live) return;
      // Runs recorded while the stored history was being read go in front of it.
      setHistory((previous) =>
        trimRunHistory([...previous, ...loaded], settingsRef.current.commandHistoryLimit),
      );
      setHistoryLoaded(true);
    });
    return () => {
      live = false;
    };
  }, []);

  const store = settings.storeCommandHistory;
  const encrypt = settings.encryptCommandHistory;
  const limit = settings.commandHistoryLimit;
  // Turning the history off empties it; turning it on again starts a new one.
  if (!store && history.length > 0) setHistory([]);
  useEffect(() => {
    if (historyLoaded) void historyStore.save({ runs: history, store, encrypt, limit });
  }, [historyLoaded, history, store, encrypt, limit]);

  // ---- per-pane hand-ins ---------------------------------------------------------------------

  const recordSubmitted = useCallback(
    (paneId: string, line: SubmittedLine) =>
      wiring().tracker.recordSubmitted(paneId, line, Date.now()),
    [wiring],
  );

  const onCwdChange = useCallback(
    (paneId: string, folder: string) => wiring().scheduleRepoContext(paneId, folder),
    [wiring],
  );

  /** A shell ended: a clean end closes its pane, any other shows the banner. */
  const onShellExit = useCallback(
    (tabId: string, paneId: string, exit: PtyExit) => {
      if (exit.clean) {
        setExitInfo((map) => without(map, paneId));
        apply((s) => paneOps.removeExitedPane(s, tabId, paneId));
        return;
      }
      setExitInfo((map) => new Map(map).set(paneId, exit));
      const hooks = assistantHooks();
      hooks.suggestFromShellExit?.({
        paneId,
        tabTitle: tabTitleIn(stateRef.current, paneId),
        ...(exit.code !== undefined && { code: exit.code }),
        ...(exit.signal !== undefined && { signal: exit.signal }),
        history: historyRef.current,
        settings: settingsRef.current,
        terminalState: terminalStates.current.get(paneId),
      });
    },
    [apply, stateRef, terminalStates],
  );

  /** A new shell in the same pane: the banner, the pane's run state and its issue go. */
  const restartPane = useCallback(
    (paneId: string) => {
      setExitInfo((map) => without(map, paneId));
      wiring().tracker.forget(paneId);
      setDetectedIssues((map) => new Map(map).set(paneId, null));
      setRestarts((map) => new Map(map).set(paneId, (map.get(paneId) ?? 0) + 1));
    },
    [wiring],
  );

  /** The AI panel has taken (or put aside) the pane's failed command. */
  const dismissDetectedIssue = useCallback((paneId: string) => {
    setDetectedIssues((map) => (map.get(paneId) ? new Map(map).set(paneId, null) : map));
  }, []);

  const closeExitedPane = useCallback(
    (tabId: string, paneId: string) => {
      setExitInfo((map) => without(map, paneId));
      apply((s) => paneOps.removeExitedPane(s, tabId, paneId));
    },
    [apply],
  );

  /** Forgets what was kept for panes that are gone. */
  const prune = useCallback(
    (alive: ReadonlySet<string>) => {
      wiring().tracker.retain(alive);
      const keep = <V,>(map: ReadonlyMap<string, V>) =>
        [...map.keys()].every((id) => alive.has(id))
          ? map
          : new Map([...map].filter(([id]) => alive.has(id)));
      setExitInfo(keep);
      setRestarts(keep);
      setDetectedIssues(keep);
    },
    [wiring],
  );

  return {
    history,
    detectedIssues,
    exitInfo,
    restarts,
    recordSubmitted,
    onCwdChange,
    onShellExit,
    restartPane,
    dismissDetectedIssue,
    closeExitedPane,
    prune,
  };
}

function tabTitleIn(state: WindowState, paneId: string): string {
  const tab = paneOps.tabHoldingPane(state, paneId);
  return tab ? tabDisplayName(tab) : '';
}

/** The wiring reads the shell's registries and settings when it runs, never during a render. */
function createWiring(
  stateRef: RefObject<WindowState>,
  terminalStates: RefObject<Map<string, TerminalScreen>>,
  settingsRef: RefObject<SettingsDocument>,
  historyRef: RefObject<readonly CommandRun[]>,
): TerminalWiring {
  return new TerminalWiring({
    screens: () => terminalStates.current.entries(),
    settings: () => settingsRef.current,
    activePaneId: () => paneOps.activePaneIdOf(activeTabOf(currentWorkspace(stateRef.current))),
    tabTitleOf: (paneId) => tabTitleIn(stateRef.current, paneId),
    history: () => historyRef.current,
    hooks: assistantHooks,
    notifications: pageNotificationService,
    repoRoot: (folder) => gitRepoRoot(folder),
  });
}

const noSuggestions = () => () => {};
const noActive = () => null;

/**
 * The assistant's suggestion card over the terminal region, while its store has an active
 * suggestion; nothing while no assistant is registered.
 */
export function SuggestionCardSlot(props: {
  theme: ThemeRecord;
  activePaneId: string | undefined;
  bottomOffset: number;
  onInsertCommand(paneId: string, text: string): void;
  onAskAi(text: string): void;
}) {
  const { suggestions, SuggestionCard } = assistantHooks();
  const store: SuggestionStore | undefined = suggestions;
  const active = useSyncExternalStore(
    store ? (listener) => store.subscribeSuggestions(listener) : noSuggestions,
    store ? () => store.getSuggestionState().active : noActive,
  );
  if (!store || !SuggestionCard || !active) return null;
  return (
    <SuggestionCard
      theme={props.theme}
      pending={active}
      isActivePane={active.paneId === props.activePaneId}
      bottomOffset={props.bottomOffset}
      onInsertCommand={(text) => {
        props.onInsertCommand(active.paneId, text);
        store.dismissSuggestion(active.id);
      }}
      onAskAi={() => {
        props.onAskAi(store.suggestionPrompt(active));
        store.dismissSuggestion(active.id);
      }}
      onDismiss={() => store.dismissSuggestion(active.id)}
      onMuteKind={() => store.muteSuggestionKind(active.trigger.kind)}
    />
  );
}
