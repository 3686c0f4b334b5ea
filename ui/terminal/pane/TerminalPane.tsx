// One terminal session in a pane: the session (usePtySession), its screen drawn by the GPU
// renderer (PaneRenderer), keys (handlePaneKey), wheel (PaneWheel) and pointer (PanePointer)
// input, the context menu and the error banner. This component only wires those together.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useCommandHelp } from '../help/useCommandHelp';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import type { ThemeRecord } from '../../settings/themes';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';
import { useWindowFocused } from '../../common/lib/useWindowFocused';
import { KeyEncoder } from '../core/KeyEncoder';
import type { TerminalScreen } from '../core/TerminalScreen';
import { WebGlRenderer, type RendererStats } from '../render/WebGlRenderer';
import { loadTerminalFonts } from '../render/terminalFontFamily';
import { terminalFontOf } from './terminalFont';
import { requestClipboardPaste, writeClipboardText } from './clipboard';
import { pageScheduler } from './PaneScheduler';
import { PaneContextMenu, type MenuEntry } from './PaneContextMenu';
import { handlePaneKey, type SubmittedLine } from './paneKeys';
import type { PanePointerEvent } from './PanePointer';
import { firstFrames } from './firstFrames';
import { fitGrid, PaneRenderer } from './PaneRenderer';
import { markCellSizeForTests, publishPaneForTests } from './paneTestHook';
import type { PtyExit } from './PtyOutputClient';
import { SessionErrorBanner } from './SessionErrorBanner';
import type { AgentCommand } from './typedLine';
import { useInitialCommand } from './useInitialCommand';
import { usePaneFocus } from './usePaneFocus';
import { usePaneInput } from './usePaneInput';
import { usePerformanceWatch } from './usePerformanceWatch';
import { usePtySession } from './usePtySession';
import { TerminalRemoteMirror } from './remoteMirror';
import { useRunnableCommands } from '../commands/useRunnableCommands';
import { useTerminalLinks } from '../links/useTerminalLinks';
import { MarkdownOverlay } from '../markdown/MarkdownRowOverlay';
import { useMarkdownRows } from '../markdown/useMarkdownRows';
import { usePasteAndDrop } from '../paste/usePasteAndDrop';
import { SCREENS_CHANGED_EVENT } from '../search/screensChanged';

/** The grid a session starts with; the first fit corrects it. */
const INITIAL_ROWS = 24;
const INITIAL_COLS = 80;
/** Hidden panes give their GPU context up when more than this many are alive ... */
const MAX_LIVE_CONTEXTS = 6;
/** ... after being hidden this long. */
const RELEASE_HIDDEN_CONTEXT_MS = 25_000;
const FOCUS_IN = new Uint8Array([0x1b, 0x5b, 0x49]);
const FOCUS_OUT = new Uint8Array([0x1b, 0x5b, 0x4f]);

declare global {
  interface Window {
    /** Statistics of the renderer of the pane that created one last. */
    __pendraStats?: () => RendererStats | undefined;
  }
}

export interface TerminalPaneProps {
  settings: SettingsDocument;
  theme: ThemeRecord;
  isActive: boolean;
  isVisible?: boolean;
  paneId: string;
  /** Index in the remote viewer's pane list (panes of the shown tab in pane mode). */
  remotePaneIndex?: number;
  /** Whether a remote viewer is connected and let in; output is mirrored only then. */
  isRemoteViewerConnected?(): boolean;
  onActivate?(): void;
  onCommandSubmitted?(line: SubmittedLine): void;
  initialCwd?: string;
  initialCommand?: string | null;
  onTitleChange?(title: string): void;
  onCwdChange?(cwd: string): void;
  /** A detected command to be put on the prompt of a new tab in `folder` (null: the default). */
  onRunCommandInNewTab?(command: string, folder: string | null): void;
  /** A command put on the new shell's prompt line once it is ready, not run. */
  initialPromptText?: string | null;
  onStateReady?(screen: TerminalScreen): void;
  onPasteReady?(paste: (text: string) => void): void;
  canPasteToAi?: boolean;
  onPasteToAi?(text: string): void;
  onExit?(exit: PtyExit): void;
  /** The callback gets each piece of output as it is parsed; one that keeps bytes copies them. */
  onRawOutputReady?(setter: (callback: ((bytes: Uint8Array) => void) | null) => void): void;
  onWriteToPtyReady?(write: (bytes: Uint8Array) => void): void;
  onActivity?(): void;
  onCycleTab?(delta: 1 | -1): void;
  onAgentCommandDetected?(command: AgentCommand & { typedLine: string }): boolean;
}

interface MenuState {
  x: number;
  y: number;
  entries: MenuEntry[];
}

function pointerEvent(event: React.PointerEvent<HTMLCanvasElement>): PanePointerEvent {
  const rect = event.currentTarget.getBoundingClientRect();
  return {
    pointerId: event.pointerId,
    button: event.button,
    buttons: event.buttons,
    x: event.clientX - rect.left,
    y: event.clientY - rect.top,
    shiftKey: event.shiftKey,
    detail: event.detail,
    preventDefault: () => event.preventDefault(),
  };
}

export function TerminalPane(props: TerminalPaneProps) {
  const { settings, theme, isActive, isVisible = true } = props;
  const session = usePtySession(
    INITIAL_ROWS,
    INITIAL_COLS,
    props.initialCwd ?? null,
    props.onCwdChange,
  );
  const screen = session.state;
  // The client is the same for the pane's whole life; `session` is new whenever its error changes.
  const client = session.client;
  const [view] = useState(
    () =>
      new PaneRenderer({
        screen,
        scheduler: pageScheduler,
        logDiagnostic,
        outputPending: () => client.flooding,
      }),
  );
  const propsRef = useRef(props);
  const gridRef = useRef({ rows: INITIAL_ROWS, cols: INITIAL_COLS });
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const [mirror] = useState(
    () => new TerminalRemoteMirror({ screen, writeToPty: (bytes) => client.writeToPty(bytes) }),
  );
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const [rendererError, setRendererError] = useState<string | null>(null);
  // Renderers are built only once the pane has been shown; a hidden pane may give its up.
  const [hasBeenVisible, setHasBeenVisible] = useState(isVisible);
  if (isVisible && !hasBeenVisible) setHasBeenVisible(true);
  const [releasedWhileHidden, setReleasedWhileHidden] = useState(false);
  if (isVisible && releasedWhileHidden) setReleasedWhileHidden(false);
  const rendererAllowed = !releasedWhileHidden;
  const [menu, setMenu] = useState<MenuState | null>(null);
  const windowFocused = useWindowFocused();

  useEffect(() => {
    propsRef.current = props;
  });

  const focusInput = useCallback(() => inputRef.current?.focus({ preventScroll: true }), []);
  // The key handler's view of the pane, once the input exists: pasted text joins its typed line.
  const inputKeysRef = useRef<{ typedLine: string } | null>(null);
  const addTyped = useCallback((text: string) => {
    const keys = inputKeysRef.current;
    if (keys) keys.typedLine += text.replace(/\r/g, '');
  }, []);
  const paste = useCallback(
    (text: string) => {
      if (text === '') return;
      addTyped(text);
      client.writeToPty(KeyEncoder.encodePaste(text, screen.bracketedPaste));
      requestAnimationFrame(() => focusInput());
    },
    [client, screen, focusInput, addTyped],
  );

  // The grid that fits the inner box; the session follows after its pause. True when the
  // grid changed.
  const fitToBox = useCallback((): boolean => {
    const box = innerRef.current;
    if (!box) return false;
    const { width, height } = box.getBoundingClientRect();
    const size = view.fit(width, height);
    if (!size || (size.rows === gridRef.current.rows && size.cols === gridRef.current.cols))
      return false;
    gridRef.current = size;
    // The screen first, then the view, which draws once at the new size: a view resized
    // before its screen drew a frame of the old grid in the new canvas, and every step of a
    // divider drag paid for two frames.
    const ratio = window.devicePixelRatio || 1;
    client.resizePty(size.rows, size.cols, Math.round(width * ratio), Math.round(height * ratio));
    view.resizeView(size.rows, size.cols);
    mirror.postDims();
    return true;
  }, [view, client, mirror]);

  // ---- the remote viewer's mirror ---------------------------------------------------------

  const resizeGrid = useCallback(
    (rows: number, cols: number) => {
      const box = innerRef.current;
      const { width, height } = box?.getBoundingClientRect() ?? { width: 0, height: 0 };
      gridRef.current = { rows, cols };
      const ratio = window.devicePixelRatio || 1;
      client.resizePty(rows, cols, Math.round(width * ratio), Math.round(height * ratio));
      view.resizeView(rows, cols);
    },
    [view, client],
  );
  useEffect(() => {
    mirror.bind({
      resizeGrid,
      fitOwnBox: () => {
        gridRef.current = { rows: 0, cols: 0 };
        fitToBox();
      },
      isViewerConnected: () => propsRef.current.isRemoteViewerConnected?.() ?? false,
    });
  }, [mirror, resizeGrid, fitToBox]);
  useEffect(() => {
    mirror.update({
      paneId: props.paneId,
      index: props.remotePaneIndex,
      active: isActive,
      visible: isVisible,
    });
  }, [mirror, props.paneId, props.remotePaneIndex, isActive, isVisible]);
  useEffect(() => {
    client.setMirrorOutputCallback((bytes) => mirror.output(bytes));
    return () => {
      client.setMirrorOutputCallback(null);
      mirror.dispose();
    };
  }, [client, mirror]);

  // ---- the session's callbacks and what the pane hands out --------------------------------

  useEffect(() => {
    client.setRenderCallback(() => view.requestDraw());
    client.setOnExit((exit) => propsRef.current.onExit?.(exit));
    client.setActivityCallback(() => propsRef.current.onActivity?.());
    client.setTitleChangeCallback((title) => propsRef.current.onTitleChange?.(title));
    const p = propsRef.current;
    p.onStateReady?.(screen);
    p.onPasteReady?.(paste);
    p.onWriteToPtyReady?.((bytes) => client.writeToPty(bytes));
    p.onRawOutputReady?.((callback) => client.setRawOutputCallback(callback));
    const unpublish = publishPaneForTests(screen, client);
    return () => {
      client.setRenderCallback(null);
      client.setOnExit(null);
      client.setActivityCallback(null);
      client.setTitleChangeCallback(null);
      unpublish();
    };
  }, [client, screen, view, paste]);

  const overlayView = useMemo(
    () => ({
      cellAt: (x: number, y: number) => view.view?.pixelToCell(x, y) ?? null,
      cellWidth: () => view.renderer?.cellWidth ?? 0,
      cellHeight: () => view.renderer?.cellHeight ?? 0,
      rowTop: (row: number) => view.view?.getRowCssTop(row) ?? 0,
    }),
    [view],
  );
  const commands = useRunnableCommands(
    screen,
    overlayView,
    settings.detectRunnableCommands,
    useCallback((bytes: Uint8Array) => client.writeToPty(bytes), [client]),
    useCallback(
      (typed: string) => {
        addTyped(typed);
        view.requestDraw();
        focusInput();
      },
      [view, focusInput, addTyped],
    ),
  );
  const links = useTerminalLinks(screen, overlayView, focusInput, props.initialCwd ?? null);
  const pasteAndDrop = usePasteAndDrop({ boxRef: innerRef, pasteText: paste, focusInput });

  const { keysRef, pointerRef } = usePaneInput({
    screen,
    client,
    view,
    canvasRef,
    innerRef,
    propsRef,
    paste,
    focusInput,
  });
  useEffect(() => {
    inputKeysRef.current = keysRef.current;
  });

  const help = useCommandHelp(screen, keysRef, settings);

  // ---- the renderer: built when first visible, again for a new font, released when hidden -

  const { family: fontFamily, size: fontSize } = terminalFontOf(settings);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !hasBeenVisible || !rendererAllowed) return;
    let cancelled = false;
    const firstFrameDone = firstFrames.hold();
    // Under a software GL the set-up holds the page for long stretches: it runs in steps, one
    // task each, and the canvas is sized once for the box instead of again after the first frame.
    // The session takes the grid as soon as the cells are measured (the first step), not once
    // the renderer is built: the shell learns its size before it has printed much at another.
    const fitBox = (cellWidth: number, cellHeight: number) => {
      const box = innerRef.current?.getBoundingClientRect();
      const size = box ? fitGrid(box.width, box.height, cellWidth, cellHeight) : null;
      if (!box || !size) return null;
      if (size.rows !== gridRef.current.rows || size.cols !== gridRef.current.cols) {
        gridRef.current = size;
        const ratio = window.devicePixelRatio || 1;
        const [width, height] = [Math.round(box.width * ratio), Math.round(box.height * ratio)];
        client.resizePty(size.rows, size.cols, width, height);
      }
      return size;
    };
    const built = (error: string | null) => {
      firstFrameDone();
      setRendererError(error);
      if (error !== null) return;
      client.clearError();
      const renderer = view.renderer;
      if (renderer) markCellSizeForTests(canvas, renderer.cellWidth, renderer.cellHeight);
      // Held weakly: a pane that is gone must not keep its renderer (its atlas, its
      // context's buffers) alive for the sake of a statistics hook.
      const held = renderer ? new WeakRef(renderer) : undefined;
      window.__pendraStats = () => {
        const live = held?.deref();
        return live && !live.disposed ? live.getStats() : undefined;
      };
      fitToBox();
      mirror.postDims();
    };
    const build = () => {
      if (cancelled) return;
      const { rows, cols } = gridRef.current;
      const theme = propsRef.current.theme;
      view.createInSteps(canvas, rows, cols, fontFamily, fontSize, theme, fitBox, built);
    };
    // The atlas measures the font, so its faces must be loaded first; a face that fails to
    // load leaves the fallback in the list to measure.
    loadTerminalFonts(fontFamily, fontSize).then(build, (error: unknown) => {
      logDiagnostic('warn', 'renderer', 'Terminal font failed to load', error);
      build();
    });
    return () => {
      cancelled = true;
      view.dispose();
      firstFrameDone();
    };
  }, [view, client, mirror, fontFamily, fontSize, hasBeenVisible, rendererAllowed, fitToBox]);

  const markdown = useMarkdownRows(
    screen,
    view,
    settings.experimentalMarkdownStyling,
    isVisible && hasBeenVisible,
  );
  useEffect(() => view.setTheme(theme), [view, theme]);
  // The search bar changes highlights and the viewport of screens from outside.
  useEffect(() => {
    const redraw = () => view.requestDraw();
    window.addEventListener(SCREENS_CHANGED_EVENT, redraw);
    return () => window.removeEventListener(SCREENS_CHANGED_EVENT, redraw);
  }, [view]);
  useEffect(() => view.setCursorStyle(settings.cursorStyle), [view, settings.cursorStyle]);
  useEffect(() => view.setCursorBlinkSetting(settings.cursorBlink), [view, settings.cursorBlink]);
  useEffect(
    () => client.setScrollbackLimit(settings.scrollbackLines),
    [client, settings.scrollbackLines],
  );

  useEffect(() => {
    view.setVisible(isVisible);
    if (isVisible || WebGlRenderer.liveContexts() <= MAX_LIVE_CONTEXTS) return;
    const timer = window.setTimeout(() => setReleasedWhileHidden(true), RELEASE_HIDDEN_CONTEXT_MS);
    return () => window.clearTimeout(timer);
  }, [view, isVisible]);

  // The size follows the inner box. Observers hear of a change once per frame, after its
  // layout and before its paint: fitting right there draws the new grid in the frame that
  // shows the new box (waiting for the next frame showed a clipped or uncovered grid for one
  // frame, and made each step of a divider drag cost two). A pane whose fits are costly (a
  // full history re-wrapped at each new width) fits in a task after the frame instead.
  useEffect(() => {
    const box = innerRef.current;
    if (!box || !isVisible) return;
    const observer = new ResizeObserver(() => view.boxResized(fitToBox));
    observer.observe(box);
    return () => observer.disconnect();
  }, [view, isVisible, fitToBox]);

  useEffect(() => {
    view.setBlinking(isActive && windowFocused);
  }, [view, isActive, windowFocused]);
  useEffect(() => () => view.shutDown(), [view]);

  const focusHandlers = useMemo(
    () => ({
      onDeactivated: () => pointerRef.current?.endTracking(),
      onReactivated: () => requestAnimationFrame(() => view.drawNow()),
    }),
    [view, pointerRef],
  );
  usePaneFocus(isActive, inputRef, focusHandlers);

  useInitialCommand(client, props.initialCommand, props.initialPromptText, () =>
    screen.isAtPrompt(),
  );
  usePerformanceWatch(view, screen);

  // ---- element handlers -------------------------------------------------------------------

  const closeMenu = useCallback(() => setMenu(null), []);
  // Built when the menu opens, from the selection at that moment.
  const openedNewTabRef = useRef(false);
  // The folder a command found on the screen belongs to: where the shell is now, else where it
  // started, else none.
  const commandFolder = () =>
    screen.cwd !== '' ? screen.cwd : (propsRef.current.initialCwd ?? null);
  const menuEntries = (clientX: number, clientY: number): MenuEntry[] => {
    const selected = screen.getSelectedText();
    const box = canvasRef.current?.getBoundingClientRect();
    const region = box ? commands.regionAt(clientX - box.left, clientY - box.top) : null;
    const entries: MenuEntry[] = [
      { label: 'Copy', disabled: selected === '', onSelect: () => writeClipboardText(selected) },
      {
        label: 'Paste',
        onSelect: () => {
          focusInput();
          requestClipboardPaste(paste);
        },
      },
    ];
    const { canPasteToAi, onPasteToAi } = propsRef.current;
    if (canPasteToAi && onPasteToAi && selected !== '')
      entries.push({ label: 'Paste Into AI', onSelect: () => onPasteToAi(selected) });
    if (region) {
      entries.push({ label: 'Run in This Tab', onSelect: () => commands.place(region.command) });
      const runInNewTab = propsRef.current.onRunCommandInNewTab;
      if (runInNewTab)
        entries.push({
          label: 'Run in New Tab',
          onSelect: () => runInNewTab(region.command, commandFolder()),
        });
    }
    return entries;
  };

  const error = session.error ?? rendererError;
  return (
    <div
      className="relative h-full w-full overflow-hidden"
      data-testid="terminal-pane"
      data-pane-id={props.paneId}
      style={{ padding: settings.padding, background: theme.background }}
      onPointerDown={() => props.onActivate?.()}
      onClick={() => {
        // The click that opened a new tab for a command must not bring this pane's tab back.
        if (openedNewTabRef.current) {
          openedNewTabRef.current = false;
          return;
        }
        props.onActivate?.();
        focusInput();
        setMenu(null);
      }}
      {...pasteAndDrop.dragHandlers}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onActivate?.();
        focusInput();
        setMenu({
          x: event.clientX,
          y: event.clientY,
          entries: menuEntries(event.clientX, event.clientY),
        });
      }}
    >
      <div ref={innerRef} className="relative h-full w-full overflow-hidden">
        <canvas
          ref={canvasRef}
          className="absolute top-0 left-0 block cursor-text outline-none select-none"
          style={{ touchAction: 'none' }}
          onPointerDown={(event) => {
            const at = pointerEvent(event);
            if (links.onPointerDown(at.x, at.y, event.button, event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              return;
            }
            const runInNewTab = propsRef.current.onRunCommandInNewTab;
            if (runInNewTab && event.button === 0 && (event.ctrlKey || event.metaKey)) {
              const region = commands.regionAt(at.x, at.y);
              if (region) {
                openedNewTabRef.current = true;
                runInNewTab(region.command, commandFolder());
                event.preventDefault();
                event.stopPropagation();
                return;
              }
            }
            commands.onPointerDown(at.x, at.y, event.button, event.ctrlKey || event.metaKey);
            pointerRef.current?.down(at);
          }}
          onPointerMove={(event) => {
            const at = pointerEvent(event);
            links.onPointerMove(at.x, at.y, event.buttons !== 0, event.clientX, event.clientY);
            commands.onPointerMove(at.x, at.y, event.buttons !== 0);
            pointerRef.current?.move(at);
            help.onPointerMove({
              cell: view.view?.pixelToCell(at.x, at.y) ?? null,
              clientX: event.clientX,
              clientY: event.clientY,
              shiftKey: event.shiftKey,
              buttons: event.buttons,
            });
          }}
          onPointerLeave={() => {
            links.clear();
            commands.clear();
          }}
          onWheel={() => {
            // Scrolling moves the text under the hover marks.
            links.clear();
            commands.clear();
          }}
          onPointerUp={(event) => {
            const at = pointerEvent(event);
            pointerRef.current?.up(at);
            commands.onPointerUp(at.x, at.y);
          }}
          onPointerCancel={(event) => pointerRef.current?.cancel(event)}
          onLostPointerCapture={(event) => pointerRef.current?.cancel(event)}
        />
        <MarkdownOverlay
          rows={markdown.rows}
          offset={markdown.offset}
          theme={theme}
          fontFamily={fontFamily}
          fontSize={fontSize}
        />
        {links.render(theme, screen.viewportPixelOffset)}
        {commands.render(theme, screen.viewportPixelOffset)}
      </div>
      {pasteAndDrop.overlay}
      <textarea
        ref={inputRef}
        aria-label="Terminal input"
        data-testid="terminal-input"
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        className="absolute top-0 left-0 h-px w-px resize-none overflow-hidden border-0 p-0 opacity-0"
        onKeyDown={(event) => {
          const keys = keysRef.current;
          if (keys && handlePaneKey(event.nativeEvent, keys)) {
            event.preventDefault();
            event.stopPropagation();
          }
        }}
        onInput={(event) => {
          event.currentTarget.value = '';
        }}
        onPaste={pasteAndDrop.onPaste}
        onFocus={() => {
          if (screen.focusReporting) screen.onWriteBack?.(FOCUS_IN);
        }}
        onBlur={() => {
          if (screen.focusReporting) screen.onWriteBack?.(FOCUS_OUT);
        }}
      />
      {menu && (
        <PaneContextMenu
          theme={theme}
          x={menu.x}
          y={menu.y}
          entries={menu.entries}
          onClose={closeMenu}
        />
      )}
      {error !== null && <SessionErrorBanner theme={theme} error={error} />}
      {help.card}
    </div>
  );
}
