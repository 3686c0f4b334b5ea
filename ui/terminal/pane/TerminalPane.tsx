// One terminal session in a pane: the session (usePtySession), its screen drawn by the GPU
// renderer (PaneRenderer), keys (handlePaneKey), wheel (PaneWheel) and pointer (PanePointer)
// input, the context menu and the error banner. This component only wires those together.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import type { ThemeRecord } from '../../settings/themes';
import { logDiagnostic } from '../../shell/diagnostics/logDiagnostic';
import { useWindowFocused } from '../../shell/lib/useWindowFocused';
import { KeyEncoder } from '../core/KeyEncoder';
import type { TerminalScreen } from '../core/TerminalScreen';
import { encodeUtf8 } from '../core/utf8';
import { WebGlRenderer, type RendererStats } from '../render/WebGlRenderer';
import { loadTerminalFonts, terminalFontFamily } from '../render/terminalFontFamily';
import { requestClipboardPaste, writeClipboardText } from './clipboard';
import { pageScheduler } from './pageScheduler';
import { PaneContextMenu, type MenuEntry } from './PaneContextMenu';
import { handlePaneKey, type PaneKeyTarget, type SubmittedLine } from './paneKeys';
import { PanePointer, type PanePointerEvent } from './PanePointer';
import { PaneRenderer } from './PaneRenderer';
import { publishPaneForTests } from './paneTestHook';
import { PaneWheel } from './PaneWheel';
import { PERFORMANCE_WATCH_MS, watchPerformance } from './performanceWatch';
import type { PtyExit } from './PtyOutputClient';
import { SessionErrorBanner } from './SessionErrorBanner';
import type { AgentCommand } from './typedLine';
import { usePaneFocus } from './usePaneFocus';
import { usePtySession } from './usePtySession';

/** The grid a session starts with; the first fit corrects it. */
const INITIAL_ROWS = 24;
const INITIAL_COLS = 80;
/** Hidden panes give their GPU context up when more than this many are alive ... */
const MAX_LIVE_CONTEXTS = 6;
/** ... after being hidden this long. */
const RELEASE_HIDDEN_CONTEXT_MS = 25_000;
/** The scrollback the terminal applies, whatever the setting says. */
const MIN_SCROLLBACK = 1000;
const MAX_SCROLLBACK = 100_000;
/** An initial command waits this long, then looks for the session this often, this many times. */
const INITIAL_COMMAND_DELAY_MS = 150;
const INITIAL_COMMAND_POLL_MS = 50;
const INITIAL_COMMAND_POLLS = 40;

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
  /** Accepted for the remote viewer's pane list; mirroring to remote viewers is not built yet. */
  remotePaneIndex?: number;
  onActivate?(): void;
  onCommandSubmitted?(line: SubmittedLine): void;
  initialCwd?: string;
  initialCommand?: string | null;
  onTitleChange?(title: string): void;
  onCwdChange?(cwd: string): void;
  onStateReady?(screen: TerminalScreen): void;
  onPasteReady?(paste: (text: string) => void): void;
  canPasteToAi?: boolean;
  onPasteToAi?(text: string): void;
  onExit?(exit: PtyExit): void;
  onRawOutputReady?(setter: (callback: ((bytes: Uint8Array) => void) | null) => void): void;
  onWriteToPtyReady?(write: (bytes: Uint8Array) => void): void;
  onActivity?(): void;
  onCycleTab?(delta: 1 | -1): void;
  onAgentCommandDetected?(command: AgentCommand & { typedLine: string }): boolean;
}

interface MenuState {
  x: number;
  y: number;
  hasSelection: boolean;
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
        outputPending: () => client.backlogBytes > 0,
      }),
  );
  const propsRef = useRef(props);
  const gridRef = useRef({ rows: INITIAL_ROWS, cols: INITIAL_COLS });
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const innerRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const keysRef = useRef<PaneKeyTarget | null>(null);
  const pointerRef = useRef<PanePointer | null>(null);
  const [rendererError, setRendererError] = useState<string | null>(null);
  const [rendererAllowed, setRendererAllowed] = useState(true);
  const [hasBeenVisible, setHasBeenVisible] = useState(isVisible);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const windowFocused = useWindowFocused();

  useEffect(() => {
    propsRef.current = props;
  });

  const focusInput = useCallback(() => inputRef.current?.focus({ preventScroll: true }), []);
  const paste = useCallback(
    (text: string) => {
      client.writeToPty(KeyEncoder.encodePaste(text, screen.bracketedPaste));
      requestAnimationFrame(() => focusInput());
    },
    [client, screen, focusInput],
  );

  // The grid that fits the inner box; the session follows after its pause.
  const fitToBox = useCallback(() => {
    const box = innerRef.current;
    if (!box) return;
    const { width, height } = box.getBoundingClientRect();
    const size = view.fit(width, height);
    if (!size || (size.rows === gridRef.current.rows && size.cols === gridRef.current.cols)) return;
    gridRef.current = size;
    view.resizeView(size.rows, size.cols);
    const ratio = window.devicePixelRatio || 1;
    client.resizePty(size.rows, size.cols, Math.round(width * ratio), Math.round(height * ratio));
    view.drawNow();
  }, [view, client]);

  // ---- the session's callbacks and what the pane hands out --------------------------------

  useEffect(() => {
    client.setRenderCallback(() => view.requestDraw());
    client.setOnExit((exit) => propsRef.current.onExit?.(exit));
    client.setActivityCallback(() => propsRef.current.onActivity?.());
    screen.onTitleChange = (title) => propsRef.current.onTitleChange?.(title);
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
      screen.onTitleChange = null;
      unpublish();
    };
  }, [client, screen, view, paste]);

  // ---- input handlers that live as long as the pane ---------------------------------------

  useEffect(() => {
    const draw = () => view.requestDraw();
    keysRef.current = {
      screen,
      typedLine: '',
      restartBlink: () => view.restartBlink(),
      scrollHistory: (rows) => {
        screen.scrollViewport(rows);
        draw();
      },
      refresh: draw,
      copy: writeClipboardText,
      paste: () => requestClipboardPaste(paste),
      interruptOutputBacklog: () => client.interruptOutputBacklog(),
      writeToPty: (bytes) => client.writeToPty(bytes),
      onCycleTab: (delta) => propsRef.current.onCycleTab?.(delta),
      onCommandSubmitted: (line) => propsRef.current.onCommandSubmitted?.(line),
      onAgentCommandDetected: (command) =>
        propsRef.current.onAgentCommandDetected?.(command) ?? false,
    };
    const pointer = new PanePointer(
      {
        screen,
        cellAt: (x, y) => view.view?.pixelToCell(x, y) ?? null,
        canvasHeight: () => canvasRef.current?.getBoundingClientRect().height ?? 0,
        writeToPty: (bytes) => client.writeToPty(bytes),
        render: draw,
        focusInput,
        capture: (id) => canvasRef.current?.setPointerCapture(id),
        release: (id) => {
          const canvas = canvasRef.current;
          if (canvas?.hasPointerCapture(id)) canvas.releasePointerCapture(id);
        },
      },
      pageScheduler,
    );
    pointerRef.current = pointer;
    const wheel = new PaneWheel(
      {
        screen,
        cellHeight: () => view.renderer?.cellHeight ?? propsRef.current.settings.fontSize,
        elementHeight: () => innerRef.current?.getBoundingClientRect().height ?? 0,
        cellAt: (x, y) => view.view?.pixelToCell(x, y) ?? null,
        writeToPty: (bytes) => client.writeToPty(bytes),
        viewportScrolled: draw,
      },
      pageScheduler,
    );
    const canvas = canvasRef.current;
    // Registered by hand: a wheel listener must not be passive to keep the page from scrolling.
    const onWheel = (event: WheelEvent) => {
      const rect = (event.currentTarget as HTMLCanvasElement).getBoundingClientRect();
      const consumed = wheel.handle({
        deltaX: event.deltaX,
        deltaY: event.deltaY,
        deltaMode: event.deltaMode,
        shiftKey: event.shiftKey,
        x: event.clientX - rect.left,
        y: event.clientY - rect.top,
      });
      if (consumed) event.preventDefault();
    };
    canvas?.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      canvas?.removeEventListener('wheel', onWheel);
      wheel.dispose();
      pointer.endTracking();
      keysRef.current = null;
      pointerRef.current = null;
    };
  }, [screen, client, view, paste, focusInput]);

  // ---- the renderer: built when first visible, again for a new font, released when hidden -

  const fontFamily = settings.fontFamily.trim() || terminalFontFamily();
  const fontSize = settings.fontSize;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !hasBeenVisible || !rendererAllowed) return;
    let cancelled = false;
    const build = () => {
      if (cancelled) return;
      const { rows, cols } = gridRef.current;
      const error = view.create(canvas, rows, cols, fontFamily, fontSize, propsRef.current.theme);
      setRendererError(error);
      if (error !== null) return;
      client.clearError();
      const renderer = view.renderer;
      window.__pendraStats = () =>
        renderer && !renderer.disposed ? renderer.getStats() : undefined;
      fitToBox();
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
    };
  }, [view, client, fontFamily, fontSize, hasBeenVisible, rendererAllowed, fitToBox]);

  useEffect(() => view.setTheme(theme), [view, theme]);
  useEffect(() => view.setCursorStyle(settings.cursorStyle), [view, settings.cursorStyle]);
  useEffect(() => {
    view.cursorBlinkSetting = settings.cursorBlink;
  }, [view, settings.cursorBlink]);
  useEffect(() => {
    const lines = Number.isFinite(settings.scrollbackLines)
      ? settings.scrollbackLines
      : MIN_SCROLLBACK;
    screen.maxScrollback = Math.min(MAX_SCROLLBACK, Math.max(MIN_SCROLLBACK, lines));
  }, [screen, settings.scrollbackLines]);

  useEffect(() => {
    view.setVisible(isVisible);
    if (isVisible) {
      setHasBeenVisible(true);
      setRendererAllowed(true);
      return;
    }
    if (WebGlRenderer.liveContexts() <= MAX_LIVE_CONTEXTS) return;
    const timer = window.setTimeout(() => setRendererAllowed(false), RELEASE_HIDDEN_CONTEXT_MS);
    return () => window.clearTimeout(timer);
  }, [view, isVisible]);

  // The size follows the inner box, once per animation frame.
  useEffect(() => {
    const box = innerRef.current;
    if (!box || !isVisible) return;
    let frame: number | null = null;
    const observer = new ResizeObserver(() => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        fitToBox();
      });
    });
    observer.observe(box);
    return () => {
      observer.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [isVisible, fitToBox]);

  useEffect(() => {
    view.setBlinking(isActive && windowFocused);
  }, [view, isActive, windowFocused]);
  useEffect(() => () => view.shutDown(), [view]);

  const focusHandlers = useMemo(
    () => ({
      onDeactivated: () => pointerRef.current?.endTracking(),
      onReactivated: () => requestAnimationFrame(() => view.drawNow()),
    }),
    [view],
  );
  usePaneFocus(isActive, inputRef, focusHandlers);

  // An initial command is typed once the session exists.
  const initialCommand = props.initialCommand;
  useEffect(() => {
    if (!initialCommand) return;
    let polls = 0;
    let timer = window.setTimeout(function attempt() {
      if (client.sessionIdRef.current !== null) {
        client.writeToPty(encodeUtf8(`${initialCommand}\n`));
        return;
      }
      if (polls++ < INITIAL_COMMAND_POLLS)
        timer = window.setTimeout(attempt, INITIAL_COMMAND_POLL_MS);
    }, INITIAL_COMMAND_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [client, initialCommand]);

  useEffect(() => {
    let degraded = false;
    const timer = window.setInterval(() => {
      const renderer = view.renderer;
      if (!renderer) return;
      const stats = renderer.getStats();
      degraded = watchPerformance(
        {
          framesDrawn: view.framesDrawn,
          slowFrames: stats.frameTiming.slowFrames,
          p95Ms: stats.frameTiming.p95Ms,
          atlas: stats.atlas,
          memory: screen.getMemoryStats(),
        },
        degraded,
        logDiagnostic,
      );
    }, PERFORMANCE_WATCH_MS);
    return () => window.clearInterval(timer);
  }, [view, screen]);

  // ---- element handlers -------------------------------------------------------------------

  const closeMenu = useCallback(() => setMenu(null), []);
  const menuEntries = (state: MenuState): MenuEntry[] => {
    const selected = screen.getSelectedText();
    const entries: MenuEntry[] = [
      {
        label: 'Copy',
        disabled: !state.hasSelection,
        onSelect: () => writeClipboardText(selected),
      },
      {
        label: 'Paste',
        onSelect: () => {
          focusInput();
          requestClipboardPaste(paste);
        },
      },
    ];
    if (props.canPasteToAi && props.onPasteToAi && state.hasSelection)
      entries.push({ label: 'Paste Into AI', onSelect: () => props.onPasteToAi?.(selected) });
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
        props.onActivate?.();
        focusInput();
        setMenu(null);
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onActivate?.();
        focusInput();
        setMenu({
          x: event.clientX,
          y: event.clientY,
          hasSelection: screen.getSelectedText() !== '',
        });
      }}
    >
      <div ref={innerRef} className="relative h-full w-full overflow-hidden">
        <canvas
          ref={canvasRef}
          className="absolute top-0 left-0 block cursor-text outline-none select-none"
          style={{ touchAction: 'none' }}
          onPointerDown={(event) => pointerRef.current?.down(pointerEvent(event))}
          onPointerMove={(event) => pointerRef.current?.move(pointerEvent(event))}
          onPointerUp={(event) => pointerRef.current?.up(pointerEvent(event))}
          onPointerCancel={(event) => pointerRef.current?.cancel(event)}
          onLostPointerCapture={(event) => pointerRef.current?.cancel(event)}
        />
      </div>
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
        onPaste={(event) => {
          event.preventDefault();
          const text = event.clipboardData.getData('text/plain');
          if (text !== '') paste(text);
        }}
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
          entries={menuEntries(menu)}
          onClose={closeMenu}
        />
      )}
      {error !== null && <SessionErrorBanner theme={theme} error={error} />}
    </div>
  );
}
