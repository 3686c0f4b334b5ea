// The assistant's panel: a chat that streams answers from the configured provider with the
// terminal's context, saved chats that can be resumed, and code blocks that can be pasted into
// the active pane (never run). It draws nothing while closed, so the chat and the input survive
// closing; the services it talks to are injectable so tests run it against a stand-in provider.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge/commands';
import { listen } from '../bridge/events';
import { errorText } from '../bridge/invoke';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { isLocalAiProvider } from '../settings/aiProviders';
import { hasRequiredAiCredentials } from '../settings/apiKeyPresence';
import { openFromStorage, sealForStorage } from '../settings/sealedStorage';
import type { CommandRun } from '../terminal/runs/CommandRun';
import { writeClipboardText } from '../terminal/pane/clipboard';
import {
  insideBox,
  NATIVE_DRAG_DROP_EVENT,
  type NativeDragDrop,
} from '../terminal/paste/usePasteAndDrop';
import type { RunIssue } from './assistantHooks';
import { IMAGE_NOTICE, readDroppedFiles, withAttachments, type AttachedFile } from './attachments';
import {
  toolsForMessage,
  type AssistantTool,
  type McpToolAccess,
  type ToolConfirmation,
} from './assistantTools';
import {
  assembleContext,
  compactConversation,
  isContextAllowed,
  threadTokensFor,
  type ScreenSource,
} from './contextAssembly';
import {
  commandSystemPrompt,
  commandUserMessage,
  parseCommandSuggestions,
  type CommandSuggestions,
} from './commandSuggestions';
import { completeOnce, type CompleteOnceRequest } from './completeOnce';
import { estimateTokens } from './contextBudget';
import { getApiKey, requireCredentials } from './credentials';
import {
  mergeRanking,
  rankCandidates,
  rankedIds,
  rankUserText,
  RANK_SYSTEM,
  searchCommandHistory,
} from './historySearch';
import { MarkdownMessage } from './MarkdownMessage';
import type { ChatMessage, ToolActivity } from './providerRequest';
import {
  chatTitle,
  loadChats,
  saveChats,
  type ChatStoreDependencies,
  type SavedChat,
} from './savedChats';
import { streamChat, type StreamChatRequest } from './streamChat';
import { draggedPanelSize, easedScrollTop, followsContent } from './panelLayout';
import { needsPasteConfirmation, terminalPasteText } from './terminalPaste';

export const LOCAL_ONLY_MESSAGE =
  'Local-only AI mode is enabled. Switch to Ollama or turn off Local-only in Settings.';
const LOCAL_HISTORY_MESSAGES = 6;
const LOCAL_MESSAGE_CHARS = 2500;
const SAVE_DELAY_MS = 250;
const RANK_DELAY_MS = 500;
const IMAGE_NOTICE_MS = 4000;
const INPUT_MAX_HEIGHT = 120;
export const SUGGEST_FIX_TAIL =
  'Please explain the tradeoffs first, then give the safest concrete command option only if a command is warranted.';

/** The window's file drops: paths and positions in physical pixels. */
export type DragDropListener = (drop: NativeDragDrop) => void;

export interface AiPanelServices {
  streamChat(request: StreamChatRequest): Promise<void>;
  completeOnce(request: CompleteOnceRequest): Promise<string>;
  getApiKey(settings: SettingsDocument): Promise<string>;
  toolsForMessage(settings: SettingsDocument, query: string): Promise<AssistantTool[]>;
  hasCredentials(settings: SettingsDocument): boolean;
  chatStore: ChatStoreDependencies;
  /** The MCP servers' tools; the bridge's when not given. */
  toolAccess?: McpToolAccess;
  openUrl(url: string): void;
  copyText(text: string): void;
  now(): number;
  newId(): string;
  /** Reads a dropped file as text; the bridge's `read_file_text` when not given. */
  readFile?(path: string): Promise<string>;
  /** Listens to files dropped on the window; the native drag-and-drop event when not given. */
  listenDragDrop?(listener: DragDropListener): () => void;
}

export function pageServices(): AiPanelServices {
  return {
    streamChat,
    completeOnce,
    getApiKey: (settings) => getApiKey(settings),
    toolsForMessage: (settings, query) => toolsForMessage(settings, query),
    hasCredentials: hasRequiredAiCredentials,
    chatStore: {
      storage: () => window.localStorage,
      seal: sealForStorage,
      open: (text) => openFromStorage(text),
    },
    openUrl: (url) => {
      invoke('open_url', { url }).catch((error: unknown) =>
        console.warn('Could not open the link', errorText(error)),
      );
    },
    copyText: writeClipboardText,
    now: () => Date.now(),
    newId: () => crypto.randomUUID(),
    readFile: (path) => invoke('read_file_text', { path }),
    listenDragDrop: (listener) =>
      listen<NativeDragDrop>(NATIVE_DRAG_DROP_EVENT, ({ payload }) => {
        if (payload !== null && typeof payload === 'object') listener(payload);
      }),
  };
}

export interface AiPanelProps {
  open: boolean;
  settings: SettingsDocument;
  /** The active pane's screen, read when it is needed (the shell keeps screens outside React). */
  getTerminalState?(): ScreenSource | null | undefined;
  paneId?: string;
  commandHistory: readonly CommandRun[];
  onPasteToTerminal?(text: string): void;
  onClose(): void;
  onRequestTerminalFocus?(): void;
  onUpdateSettings?(patch: Partial<SettingsDocument>): void;
  /** Text another part of the window puts into the chat input, once per id. */
  externalPaste?: { id: number | string; text: string } | null;
  onExternalPasteHandled?(): void;
  /** The active pane's failed command the panel offers to explain. */
  detectedIssue?: RunIssue | null;
  onDismissDetectedIssue?(): void;
  /** The size while the resize handle is dragged; null when the drag ends. */
  onLiveResize?(size: number | null): void;
  services?: AiPanelServices;
}

interface ToolQuestion {
  server: string;
  tool: string;
  arguments: Record<string, unknown>;
  answer(allowed: boolean): void;
}

/** The history a request carries: short for the local server, compacted for the cloud. */
function historyFor(settings: SettingsDocument, messages: readonly ChatMessage[]): ChatMessage[] {
  if (isLocalAiProvider(settings.aiProvider))
    return messages
      .slice(-LOCAL_HISTORY_MESSAGES)
      .map((m) =>
        m.content.length > LOCAL_MESSAGE_CHARS
          ? { ...m, content: `[trimmed]\n${m.content.slice(-LOCAL_MESSAGE_CHARS)}` }
          : m,
      );
  return compactConversation(messages, threadTokensFor(settings));
}

export function AiPanel(props: AiPanelProps) {
  const [services] = useState(() => props.services ?? pageServices());
  const { settings } = props;
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [input, setInput] = useState('');
  const [streaming, setStreaming] = useState(false);
  const [partial, setPartial] = useState('');
  const [activity, setActivity] = useState<ToolActivity[]>([]);
  const [chats, setChats] = useState<SavedChat[]>([]);
  const [activeChatId, setActiveChatId] = useState<string | null>(null);
  const [showSaved, setShowSaved] = useState(false);
  const [pastePending, setPastePending] = useState<string | null>(null);
  const [toolQuestion, setToolQuestion] = useState<ToolQuestion | null>(null);
  const [tab, setTab] = useState<'Chat' | 'Command' | 'History'>('Chat');
  const [commandInput, setCommandInput] = useState('');
  const [generating, setGenerating] = useState(false);
  const [commandResult, setCommandResult] = useState<CommandSuggestions | null>(null);
  const [commandError, setCommandError] = useState('');
  const commandAbort = useRef<AbortController | null>(null);
  const [historyQuery, setHistoryQuery] = useState('');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [ranked, setRanked] = useState<{ query: string; runs: CommandRun[] } | null>(null);
  const [ranking, setRanking] = useState(false);
  const abortRef = useRef<AbortController | null>(null);
  // The time of the last reply, for the since-reply section; it lives while the panel does.
  const [lastReplyAt, setLastReplyAt] = useState(0);
  const chatsRef = useRef(chats);
  useEffect(() => {
    chatsRef.current = chats;
  });
  const createdAt = useRef<number | null>(null);
  const [attachments, setAttachments] = useState<AttachedFile[]>([]);
  const attachmentsRef = useRef(attachments);
  useEffect(() => {
    attachmentsRef.current = attachments;
  });
  const [imageNotice, setImageNotice] = useState(false);
  const [dropOver, setDropOver] = useState(false);
  const panelRef = useRef<HTMLElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const logRef = useRef<HTMLDivElement>(null);
  // The chat follows new content until the user scrolls well away from the bottom.
  const following = useRef(true);
  const pointerDown = useRef(false);
  const ownScrollTop = useRef<number | null>(null);

  // ---- text handed in by the window (a suggestion card's question) ------------------------

  const external = props.externalPaste ?? null;
  const [externalSeen, setExternalSeen] = useState<number | string | null>(null);
  if (external !== null && external.id !== externalSeen) {
    setExternalSeen(external.id);
    setInput((typed) =>
      typed === '' ? external.text : `${typed}${/\s$/.test(typed) ? '' : '\n'}${external.text}`,
    );
    setTab('Chat');
  }
  const onExternalHandled = useRef(props.onExternalPasteHandled);
  useEffect(() => {
    onExternalHandled.current = props.onExternalPasteHandled;
  });
  useEffect(() => {
    if (externalSeen === null) return;
    inputRef.current?.focus();
    onExternalHandled.current?.();
  }, [externalSeen]);

  // ---- files dropped on the panel ----------------------------------------------------------

  useEffect(() => {
    const listenDrop = services.listenDragDrop;
    if (listenDrop === undefined) return;
    const readFile = services.readFile ?? ((path: string) => invoke('read_file_text', { path }));
    let noticeTimer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const stop = listenDrop((drop) => {
      const box = panelRef.current;
      const position = drop.position;
      const inside =
        box !== null &&
        position !== undefined &&
        Number.isFinite(position.x) &&
        Number.isFinite(position.y) &&
        insideBox(box.getBoundingClientRect(), position, window.devicePixelRatio || 1);
      if (drop.type === 'enter' || drop.type === 'over') setDropOver(inside);
      else if (drop.type === 'leave') setDropOver(false);
      else if (drop.type === 'drop') {
        setDropOver(false);
        if (!inside || !Array.isArray(drop.paths)) return;
        const paths = drop.paths.filter((p): p is string => typeof p === 'string');
        void readDroppedFiles(paths, attachmentsRef.current, readFile).then(
          ({ files, hadImage }) => {
            if (!live) return;
            if (files.length > 0)
              setAttachments((list) => [
                ...list,
                ...files.filter((f) => !list.some((g) => g.path === f.path)),
              ]);
            if (hadImage) {
              setImageNotice(true);
              clearTimeout(noticeTimer);
              noticeTimer = setTimeout(() => setImageNotice(false), IMAGE_NOTICE_MS);
            }
          },
        );
      }
    });
    return () => {
      live = false;
      stop();
      clearTimeout(noticeTimer);
    };
  }, [services]);

  // ---- saved chats ------------------------------------------------------------------------

  useEffect(() => {
    let live = true;
    void loadChats(services.chatStore).then((loaded) => {
      if (!live || loaded.length === 0) return;
      setChats(loaded);
      const newest = loaded[0];
      if (newest !== undefined) {
        setActiveChatId(newest.id);
        createdAt.current = newest.createdAt;
        setMessages(newest.messages);
      }
    });
    return () => {
      live = false;
    };
  }, [services]);

  useEffect(() => {
    if (streaming || messages.length === 0) return;
    const timer = setTimeout(() => {
      const now = services.now();
      const id = activeChatId ?? services.newId();
      if (activeChatId === null) setActiveChatId(id);
      createdAt.current ??= now;
      const chat: SavedChat = {
        id,
        title: chatTitle(messages),
        createdAt: createdAt.current,
        updatedAt: now,
        messages,
      };
      const list = [chat, ...chatsRef.current.filter((c) => c.id !== id)];
      void saveChats(services.chatStore, list, settings.encryptChatHistory).then(setChats);
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [messages, streaming, activeChatId, services, settings.encryptChatHistory]);

  // Multi-word history queries are ranked by the model, 500 ms after the last keystroke. The
  // candidates carry commands and output, so they go to a cloud provider only when terminal
  // context may.
  useEffect(() => {
    const query = historyQuery.trim();
    const usable =
      settings.enableAiHistorySearch &&
      query.split(/\s+/).length >= 2 &&
      !(settings.localAiOnly && !isLocalAiProvider(settings.aiProvider)) &&
      services.hasCredentials(settings) &&
      isContextAllowed(settings);
    if (!usable) return;
    const history = settings.storeCommandHistory ? props.commandHistory : [];
    const controller = new AbortController();
    const timer = setTimeout(() => {
      const local = searchCommandHistory(history, historyQuery, 20, services.now());
      const candidates = rankCandidates(local);
      if (candidates.length === 0) return;
      setRanking(true);
      void (async () => {
        try {
          const apiKey = await services.getApiKey(settings);
          requireCredentials(settings.aiProvider, apiKey, settings.aiProjectId);
          const answer = await services.completeOnce({
            provider: settings.aiProvider,
            model: settings.aiModel,
            apiKey,
            projectId: settings.aiProjectId,
            system: RANK_SYSTEM,
            messages: [{ role: 'user', content: rankUserText(query, candidates) }],
            signal: controller.signal,
          });
          if (controller.signal.aborted) return;
          setRanked({
            query: historyQuery,
            runs: mergeRanking(local, rankedIds(answer, candidates)),
          });
        } catch {
          // The local order stays.
        } finally {
          if (!controller.signal.aborted) setRanking(false);
        }
      })();
    }, RANK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
      setRanking(false);
    };
  }, [historyQuery, settings, services, props.commandHistory]);

  const stopStream = useCallback(() => {
    abortRef.current?.abort();
    abortRef.current = null;
  }, []);

  const newChat = () => {
    stopStream();
    setMessages([]);
    setAttachments([]);
    setActiveChatId(null);
    createdAt.current = null;
    setShowSaved(false);
  };

  const resumeChat = (chat: SavedChat) => {
    stopStream();
    setMessages(chat.messages);
    setActiveChatId(chat.id);
    createdAt.current = chat.createdAt;
    setShowSaved(false);
  };

  const deleteChat = (id: string) => {
    const list = chatsRef.current.filter((c) => c.id !== id);
    void saveChats(services.chatStore, list, settings.encryptChatHistory).then(setChats);
    if (id === activeChatId) newChat();
  };

  const clearChat = () => {
    if (activeChatId !== null) deleteChat(activeChatId);
    else newChat();
  };

  // ---- sending -----------------------------------------------------------------------------

  // The open question's resolver, so that a stop or an error answers it with a refusal.
  const pendingTool = useRef<((allowed: boolean) => void) | null>(null);
  const confirmTool: ToolConfirmation = (request) =>
    new Promise<boolean>((resolve) => {
      const answer = (allowed: boolean) => {
        if (pendingTool.current !== answer) return;
        pendingTool.current = null;
        setToolQuestion(null);
        resolve(allowed);
      };
      pendingTool.current?.(false);
      pendingTool.current = answer;
      setToolQuestion({ ...request, answer });
    });

  const contextFor = (query?: string) =>
    assembleContext({
      settings,
      terminalState: props.getTerminalState?.() ?? null,
      commandHistory: settings.storeCommandHistory ? props.commandHistory : [],
      paneId: props.paneId,
      screenLines: settings.aiContextLines,
      lastReplyAt,
      savedThreads: chats,
      activeThreadId: activeChatId,
      ...(query !== undefined ? { query } : {}),
      now: services.now(),
    });

  const generate = async () => {
    const request = commandInput.trim();
    if (request === '' || commandAbort.current !== null) return;
    setCommandError('');
    setCommandResult(null);
    if (settings.localAiOnly && !isLocalAiProvider(settings.aiProvider)) {
      setCommandError(LOCAL_ONLY_MESSAGE);
      return;
    }
    const controller = new AbortController();
    commandAbort.current = controller;
    setGenerating(true);
    try {
      const apiKey = await services.getApiKey(settings);
      requireCredentials(settings.aiProvider, apiKey, settings.aiProjectId);
      const answer = await services.completeOnce({
        provider: settings.aiProvider,
        model: settings.aiModel,
        apiKey,
        projectId: settings.aiProjectId,
        system: commandSystemPrompt(),
        messages: [commandUserMessage(request, contextFor())],
        signal: controller.signal,
      });
      if (!controller.signal.aborted) setCommandResult(parseCommandSuggestions(answer));
    } catch (error) {
      if (!controller.signal.aborted) setCommandError(errorText(error) || 'Unknown error');
    } finally {
      if (commandAbort.current === controller) commandAbort.current = null;
      setGenerating(false);
    }
  };

  const stopGenerating = () => {
    commandAbort.current?.abort();
    commandAbort.current = null;
    setGenerating(false);
  };

  /** Sends the input, or a text given by the detected-issue card (the input then stays). */
  const send = async (given?: string) => {
    const fromInput = given === undefined;
    const text = (given ?? input).trim();
    if (text === '' || streaming) return;
    const before = messages;
    const userMessage: ChatMessage = { role: 'user', content: text };
    if (settings.localAiOnly && !isLocalAiProvider(settings.aiProvider)) {
      setMessages([...before, userMessage, { role: 'assistant', content: LOCAL_ONLY_MESSAGE }]);
      if (fromInput) setInput('');
      return;
    }
    // The attachments travel with this request only, added after the history was cut so the
    // local server's trimming of long messages cannot cut them away again.
    const history = [...historyFor(settings, [...before, userMessage])];
    const last = history[history.length - 1];
    if (last !== undefined && last.role === 'user' && attachments.length > 0)
      history[history.length - 1] = {
        ...last,
        content: withAttachments(last.content, attachments, isLocalAiProvider(settings.aiProvider)),
      };
    setTab('Chat');
    setMessages([...before, userMessage]);
    if (fromInput) setInput('');
    setAttachments([]);
    following.current = true;
    setStreaming(true);
    setPartial('');
    setActivity([]);
    const controller = new AbortController();
    abortRef.current = controller;
    let answer = '';
    const finish = (content: string) => {
      if (abortRef.current === controller) abortRef.current = null;
      setStreaming(false);
      setPartial('');
      setActivity([]);
      pendingTool.current?.(false);
      if (content.trim() !== '') setMessages((m) => [...m, { role: 'assistant', content }]);
    };
    // A stop keeps what has arrived so far; the provider client says nothing after an abort.
    controller.signal.addEventListener('abort', () => finish(answer));
    try {
      const apiKey = await services.getApiKey(settings);
      const tools = await services.toolsForMessage(settings, text).catch(() => []);
      const context = contextFor(text);
      if (controller.signal.aborted) return;
      await services.streamChat({
        provider: settings.aiProvider,
        model: settings.aiModel,
        apiKey,
        projectId: settings.aiProjectId,
        messages: history,
        context,
        signal: controller.signal,
        tools,
        budget: settings.aiContextBudget,
        confirmTool,
        ...(services.toolAccess ? { toolAccess: services.toolAccess } : {}),
        callbacks: {
          onToken: (token) => {
            answer += token;
            setPartial(answer);
          },
          onDone: () => {
            setLastReplyAt(services.now());
            finish(answer);
          },
          onError: (message) => finish(`Error: ${message}`),
          onToolActivity: (entry) =>
            setActivity((list) => {
              const at = list.findIndex((e) => e.id === entry.id);
              return at < 0 ? [...list, entry] : list.map((e, i) => (i === at ? entry : e));
            }),
        },
      });
    } catch (error) {
      if (!controller.signal.aborted) finish(`Error: ${errorText(error)}`);
    }
  };

  // ---- scrolling, the input's height, resizing --------------------------------------------

  // The chat follows new content until the user scrolls well away from the bottom; it never
  // moves while the user selects text or holds the pointer down in the panel.
  const selecting = () => {
    const selection = window.getSelection();
    const panel = panelRef.current;
    return (
      selection !== null &&
      !selection.isCollapsed &&
      panel !== null &&
      panel.contains(selection.anchorNode)
    );
  };
  useEffect(() => {
    const view = logRef.current;
    if (view === null) return;
    let frame = 0;
    const step = () => {
      if (!following.current || pointerDown.current || selecting()) return;
      const bottom = view.scrollHeight - view.clientHeight;
      if (view.scrollTop >= bottom - 0.5) return;
      view.scrollTop = easedScrollTop(view.scrollTop, bottom);
      ownScrollTop.current = view.scrollTop;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [messages, partial, activity, tab, props.open, showSaved]);
  const onLogScroll = () => {
    const view = logRef.current;
    if (view === null) return;
    if (ownScrollTop.current !== null && Math.abs(view.scrollTop - ownScrollTop.current) < 1)
      return;
    following.current = followsContent(view);
  };

  // The input grows with its text up to a limit, then scrolls.
  useEffect(() => {
    const box = inputRef.current;
    if (box === null) return;
    box.style.height = 'auto';
    box.style.height = `${Math.min(box.scrollHeight, INPUT_MAX_HEIGHT)}px`;
  }, [input, props.open, tab]);

  const startResize = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const position = settings.aiPanelPosition;
    const start = { x: event.clientX, y: event.clientY, size: settings.aiPanelSize };
    let size = start.size;
    const move = (e: PointerEvent) => {
      size = draggedPanelSize(position, start.size, e.clientX - start.x, e.clientY - start.y);
      props.onLiveResize?.(size);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      props.onLiveResize?.(null);
      if (size !== start.size) props.onUpdateSettings?.({ aiPanelSize: size });
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // ---- pasting -----------------------------------------------------------------------------

  const pasteScreen = props.getTerminalState?.();
  const canPaste =
    props.onPasteToTerminal !== undefined && pasteScreen != null && !pasteScreen.isAltScreen;

  const paste = (code: string) => {
    const cleaned = terminalPasteText(code);
    if (cleaned === '') return;
    if (needsPasteConfirmation(cleaned)) setPastePending(cleaned);
    else {
      props.onPasteToTerminal?.(cleaned);
      props.onRequestTerminalFocus?.();
    }
  };

  const askAboutIssue = (fix: boolean) => {
    const issue = props.detectedIssue;
    // A message sent while an answer streams is dropped, so the issue would be lost with it.
    if (!issue || streaming) return;
    props.onDismissDetectedIssue?.();
    void send(fix ? `${issue.suggestedPrompt}\n\n${SUGGEST_FIX_TAIL}` : issue.suggestedPrompt);
  };

  if (!props.open) return null;

  const configured = services.hasCredentials(settings);
  const contextTokens = estimateTokens(contextFor());
  const contextBadge =
    contextTokens === 0
      ? 'context'
      : contextTokens >= 1000
        ? `~${(contextTokens / 1000).toFixed(1)}k ctx`
        : `~${contextTokens} ctx`;
  const position = settings.aiPanelPosition;
  const cyclePosition = () => {
    const next = position === 'right' ? 'bottom' : position === 'bottom' ? 'left' : 'right';
    const wasSide = position !== 'bottom';
    const isSide = next !== 'bottom';
    props.onUpdateSettings?.(
      wasSide === isSide
        ? { aiPanelPosition: next }
        : { aiPanelPosition: next, aiPanelSize: isSide ? 380 : 260 },
    );
  };
  const activeChat = chats.find((c) => c.id === activeChatId);
  const markdownActions = {
    onPaste: canPaste ? paste : undefined,
    onCopy: services.copyText,
    onOpenUrl: services.openUrl,
  };

  const pasteAndCopy = (command: string) => (
    <>
      {canPaste && (
        <button type="button" title="Paste into terminal" onClick={() => paste(command)}>
          Paste
        </button>
      )}
      <button type="button" title="Copy" onClick={() => services.copyText(command)}>
        Copy
      </button>
    </>
  );

  const RISK_COLOURS = { low: 'text-green-400', medium: 'text-amber-400', high: 'text-red-400' };

  const commandTab = () => (
    <div
      className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto"
      data-testid="ai-command-tab"
    >
      <h3 className="font-semibold">Natural language to shell command</h3>
      <p className="text-xs opacity-60">
        Describe what you want, review the generated commands, then copy or paste them into the
        terminal.
      </p>
      <textarea
        aria-label="Command request"
        className="min-h-[60px] resize-none rounded-md bg-white/10 p-2"
        placeholder="Example: find the 10 largest files in this repo"
        value={commandInput}
        onChange={(event) => setCommandInput(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            void generate();
          }
        }}
      />
      {generating ? (
        <button type="button" onClick={stopGenerating}>
          Stop
        </button>
      ) : (
        <button type="button" onClick={() => void generate()}>
          Generate
        </button>
      )}
      {commandError !== '' && (
        <div role="alert" className="rounded-md border border-red-400/60 p-2 text-red-300">
          {commandError}
        </div>
      )}
      {commandResult && (
        <div className="flex flex-col gap-2">
          <p>{commandResult.summary}</p>
          {commandResult.assumptions.length > 0 && (
            <ul className="list-disc pl-5 text-xs opacity-70">
              {commandResult.assumptions.map((a, i) => (
                <li key={i}>{a}</li>
              ))}
            </ul>
          )}
          <ol className="flex flex-col gap-2" aria-label="Suggested commands">
            {commandResult.suggestions.map((s, i) => (
              <li key={i} className="rounded-md border border-white/10 p-2">
                <div className="flex items-center gap-2 text-xs">
                  <span className={`flex-1 ${RISK_COLOURS[s.risk]}`}>{s.risk} risk</span>
                  {pasteAndCopy(s.command)}
                </div>
                <code className="block whitespace-pre-wrap">{s.command}</code>
                {s.explanation !== '' && <p className="text-xs opacity-70">{s.explanation}</p>}
              </li>
            ))}
          </ol>
        </div>
      )}
    </div>
  );

  const historyRuns = settings.storeCommandHistory ? props.commandHistory : [];
  const localResults = searchCommandHistory(historyRuns, historyQuery, 8, services.now());
  const rankedNow = ranked !== null && ranked.query === historyQuery;
  const historyResults = rankedNow ? ranked.runs : localResults;
  const historyTab = () => (
    <div
      className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto"
      data-testid="ai-history-tab"
    >
      <h3 className="font-semibold">Command history search</h3>
      <p className="text-xs opacity-60">
        Search recent commands using natural language. Multi-word queries use AI to rank results by
        relevance.
      </p>
      <input
        aria-label="History query"
        className="rounded-md bg-white/10 p-2"
        placeholder="Example: that docker cleanup command from yesterday"
        value={historyQuery}
        onChange={(event) => setHistoryQuery(event.target.value)}
      />
      {ranking && !rankedNow && <span role="status">Searching...</span>}
      {rankedNow && <p className="text-xs opacity-70">AI-ranked results</p>}
      {historyResults.length === 0 ? (
        <p className="opacity-60">No matching command history yet.</p>
      ) : (
        <ol className="flex flex-col gap-2" aria-label="Matching commands">
          {historyResults.map((run) => {
            const command = run.command || run.promptLine || '(unknown command)';
            const lines = run.outputExcerpt.split('\n');
            const open = expanded.has(run.id);
            return (
              <li key={run.id} className="rounded-md border border-white/10 p-2">
                <div className="flex items-center gap-2">
                  <code className="flex-1 truncate">{command}</code>
                  <span className="text-xs">
                    {run.exitCode === undefined
                      ? 'unknown'
                      : run.exitCode === 0
                        ? 'ok'
                        : `exit ${run.exitCode}`}
                  </span>
                  {run.command !== '' && pasteAndCopy(run.command)}
                </div>
                <div className="text-xs opacity-60">
                  {run.cwd || '~'} · {new Date(run.finishedAt).toLocaleString()}
                </div>
                {run.outputExcerpt !== '' && (
                  <pre className="text-xs whitespace-pre-wrap opacity-70">
                    {(open ? lines : lines.slice(0, 4)).join('\n')}
                  </pre>
                )}
                {lines.length > 4 && (
                  <button
                    type="button"
                    className="text-xs"
                    onClick={() =>
                      setExpanded((set) => {
                        const next = new Set(set);
                        if (open) next.delete(run.id);
                        else next.add(run.id);
                        return next;
                      })
                    }
                  >
                    {open ? 'Show less' : 'Show more'}
                  </button>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );

  return (
    <section
      ref={panelRef}
      aria-label="AI Assistant"
      data-testid="ai-panel"
      className="relative flex h-full min-h-0 flex-col gap-2 p-3 text-sm"
      onKeyDown={(event) => {
        // Typing in the panel stays in the panel; the window's shortcuts still work.
        if (!event.ctrlKey && !event.metaKey && !event.altKey) event.stopPropagation();
      }}
      onPointerDown={() => {
        pointerDown.current = true;
        const release = () => {
          pointerDown.current = false;
          window.removeEventListener('pointerup', release);
        };
        window.addEventListener('pointerup', release);
      }}
    >
      <div
        role="separator"
        aria-label="Resize panel"
        aria-orientation={position === 'bottom' ? 'horizontal' : 'vertical'}
        data-testid="ai-panel-resize"
        className="absolute z-10"
        style={
          position === 'bottom'
            ? { top: 0, left: 0, right: 0, height: 5, cursor: 'row-resize' }
            : {
                top: 0,
                bottom: 0,
                width: 5,
                cursor: 'col-resize',
                ...(position === 'right' ? { left: 0 } : { right: 0 }),
              }
        }
        onPointerDown={startResize}
      />
      {dropOver && (
        <div
          className="pointer-events-none absolute inset-0 z-20 flex items-center justify-center rounded-lg border-2 border-dashed border-current bg-black/20"
          data-testid="ai-drop-overlay"
        >
          Drop to attach file
        </div>
      )}
      <header className="flex items-center gap-2">
        <h2 className="font-semibold">AI Assistant</h2>
        {messages.length > 0 && activeChat && (
          <span className="truncate opacity-60">{activeChat.title}</span>
        )}
        <span
          className="text-xs opacity-60"
          title={`Roughly what this message will carry, on the ${settings.aiContextBudget} budget. Change it in Settings → AI.`}
        >
          {contextBadge}
        </span>
        <span className="flex-1" />
        <button
          type="button"
          title={`Position: ${position} (click to cycle)`}
          onClick={cyclePosition}
        >
          ⇄
        </button>
        <button type="button" title="Saved chats" onClick={() => setShowSaved((s) => !s)}>
          Saved
        </button>
        <button type="button" title="Clear chat" onClick={clearChat}>
          Clear
        </button>
        <button type="button" title="Close panel" onClick={props.onClose}>
          ✕
        </button>
      </header>
      <div role="tablist" className="flex gap-2">
        {(['Chat', 'Command', 'History'] as const).map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            className={tab === name ? 'font-semibold' : 'opacity-60'}
            onClick={() => setTab(name)}
          >
            {name}
          </button>
        ))}
      </div>

      {tab === 'Command' && commandTab()}
      {tab === 'History' && historyTab()}
      {tab === 'Chat' && (
        <div
          ref={logRef}
          className="min-h-0 flex-1 overflow-y-auto"
          data-testid="ai-chat-log"
          onScroll={onLogScroll}
        >
          {showSaved || (configured && messages.length === 0 && !streaming) ? (
            chats.length > 0 ? (
              <div>
                <h3 className="font-semibold">Saved chats</h3>
                <p className="text-xs opacity-60">
                  Recent conversations are stored locally and capped to keep desktop storage light.
                </p>
                <button type="button" onClick={newChat}>
                  New chat
                </button>
                <ul>
                  {chats.map((chat) => (
                    <li key={chat.id} className="flex items-center gap-2">
                      <button
                        type="button"
                        className="flex-1 text-left"
                        onClick={() => resumeChat(chat)}
                      >
                        <div>{chat.title}</div>
                        <div className="text-xs opacity-60">
                          {chat.messages.length} messages ·{' '}
                          {new Date(chat.updatedAt).toLocaleString()}
                        </div>
                      </button>
                      <button
                        type="button"
                        title="Delete saved chat"
                        onClick={() => deleteChat(chat.id)}
                      >
                        🗑
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            ) : (
              <div className="opacity-70">
                <h3 className="font-semibold">AI Assistant</h3>
                <p>
                  Ask about your terminal, unpack errors, or think through the next step. Recent
                  terminal history is included as context, not assumed filesystem access.
                </p>
              </div>
            )
          ) : !configured && messages.length === 0 ? (
            <div className="opacity-70">
              <h3 className="font-semibold">Set up AI</h3>
              <p>
                Add your provider credentials in Settings → AI Tools. IBM Granite also needs a
                watsonx project ID, or you can switch to Ollama for free local AI.
              </p>
            </div>
          ) : (
            <ol className="flex flex-col gap-3">
              {messages.map((m, i) => (
                <li key={i} data-role={m.role}>
                  {m.role === 'user' ? (
                    <p className="whitespace-pre-wrap rounded-md bg-white/10 p-2">{m.content}</p>
                  ) : (
                    <MarkdownMessage text={m.content} actions={markdownActions} />
                  )}
                </li>
              ))}
              {streaming && (
                <li data-role="assistant" data-streaming="true">
                  <MarkdownMessage text={`${partial}▍`} actions={markdownActions} />
                </li>
              )}
            </ol>
          )}
        </div>
      )}

      {streaming && activity.length > 0 && (
        <ul data-testid="ai-tool-activity" className="text-xs">
          {activity.map((entry) => (
            <li key={entry.id} className={entry.status === 'error' ? 'text-red-400' : undefined}>
              {entry.status === 'running' ? '⟳ ' : ''}
              {entry.server} · {entry.tool}
              {entry.detail ? ` ${entry.detail}` : ''}
            </li>
          ))}
        </ul>
      )}

      {toolQuestion && (
        <div
          role="alertdialog"
          aria-label="Allow tool"
          className="rounded-md border border-amber-400/60 p-2"
        >
          <p>
            Allow {toolQuestion.server} · {toolQuestion.tool} to run? It may change something.
          </p>
          <pre className="max-h-32 overflow-auto text-xs">
            {JSON.stringify(toolQuestion.arguments, null, 2)}
          </pre>
          <button type="button" onClick={() => toolQuestion.answer(true)}>
            Allow
          </button>{' '}
          <button type="button" onClick={() => toolQuestion.answer(false)}>
            Deny
          </button>
        </div>
      )}

      {pastePending !== null && (
        <div
          role="alertdialog"
          aria-label="Paste into terminal"
          className="rounded-md border border-amber-400/60 p-2"
        >
          <p>Paste {pastePending.split('\n').length} lines into the terminal? Nothing is run.</p>
          <button
            type="button"
            onClick={() => {
              const text = pastePending;
              setPastePending(null);
              props.onPasteToTerminal?.(text);
              props.onRequestTerminalFocus?.();
            }}
          >
            Paste
          </button>{' '}
          <button type="button" onClick={() => setPastePending(null)}>
            Cancel
          </button>
        </div>
      )}

      {tab === 'Chat' && props.detectedIssue && (
        <div
          role="region"
          aria-label="Detected issue"
          className="flex flex-col gap-1 rounded-md border border-amber-400/60 p-2"
        >
          <strong>{props.detectedIssue.title}</strong>
          <p className="text-xs opacity-70">{props.detectedIssue.summary}</p>
          {props.detectedIssue.excerpt !== '' && (
            <pre className="max-h-24 overflow-auto text-xs whitespace-pre-wrap opacity-70">
              {props.detectedIssue.excerpt}
            </pre>
          )}
          <div className="flex gap-2">
            <button
              type="button"
              className="disabled:opacity-50"
              disabled={streaming}
              onClick={() => askAboutIssue(false)}
            >
              Explain
            </button>
            <button
              type="button"
              className="disabled:opacity-50"
              disabled={streaming}
              onClick={() => askAboutIssue(true)}
            >
              Suggest Fix
            </button>
          </div>
        </div>
      )}

      {tab === 'Chat' && imageNotice && (
        <p role="status" className="text-xs text-amber-300">
          {IMAGE_NOTICE}
        </p>
      )}

      {tab === 'Chat' && attachments.length > 0 && (
        <ul aria-label="Attached files" className="flex flex-wrap gap-1 text-xs">
          {attachments.map((file) => (
            <li key={file.path} className="rounded bg-white/10 px-1" title={file.path}>
              {file.name}
            </li>
          ))}
        </ul>
      )}

      {tab === 'Chat' && (
        <footer className="flex flex-col gap-1">
          <div className="flex items-center gap-2 text-xs opacity-60">
            <span className="flex-1">
              {activeChatId !== null ? 'Continuing saved chat' : 'New chat'}
            </span>
            <button type="button" onClick={newChat}>
              New chat
            </button>
          </div>
          <div className="flex items-end gap-2">
            <textarea
              ref={inputRef}
              aria-label="Message"
              rows={1}
              className="max-h-[120px] min-h-[36px] flex-1 resize-none rounded-md bg-white/10 p-2"
              placeholder={
                configured ? 'Ask about your terminal...' : 'Configure AI in Settings first'
              }
              disabled={!configured}
              value={input}
              onChange={(event) => setInput(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.shiftKey) {
                  event.preventDefault();
                  void send();
                }
              }}
            />
            {streaming ? (
              <button type="button" title="Stop generating" onClick={stopStream}>
                Stop
              </button>
            ) : (
              <button
                type="button"
                title="Send (Enter)"
                disabled={!configured}
                onClick={() => void send()}
              >
                Send
              </button>
            )}
          </div>
        </footer>
      )}
    </section>
  );
}
