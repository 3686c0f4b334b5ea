// The editor pane: one file of the workspace drawn through the terminal's cell renderer. The
// work is EditorController's; this component holds the canvas, the hidden input that takes
// the keyboard and pastes, the scroll bar, the toast, the error box and the overwrite choice
// after a refused save, and wires the shell's props to the controller.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { logDiagnostic } from '../common/diagnostics/logDiagnostic';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { SETTING_RANGES, clampToRange, type SettingsDocument } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import { pageScheduler } from '../terminal/pane/PaneScheduler';
import { loadTerminalFonts, terminalFontFamily } from '../terminal/render/terminalFontFamily';
import { EditorController, type EditorUiState } from './EditorController';
import type { EditorSurface } from './editorSurface';
import { pageClipboard } from './editorClipboard';
import { publishEditorForTests } from './editorTestHook';

export interface EditorPaneProps {
  /** The file to show; a new path closes the old document (its unsaved edits are dropped). */
  filePath: string;
  settings: Pick<SettingsDocument, 'fontFamily' | 'fontSize' | 'cursorStyle' | 'cursorBlink'>;
  theme: ThemeRecord;
  /** This pane has the focus of the active tab. */
  isActive: boolean;
  onActivate?(): void;
  /** The file's name once it is open. */
  onTitleChange?(title: string): void;
  /** False once the file is open, then the unsaved flag after every edit, undo, redo and save. */
  onDirtyChange?(dirty: boolean): void;
  /** The save operation (true when the file was written), handed over again when it changes. */
  onSaveReady?(save: () => Promise<boolean>): void;
  /** Whether a remote viewer is connected; without it nothing is mirrored. */
  isRemoteViewerConnected?(): boolean;
  /** Registers the pane's surface with the remote-control module while active; returns the withdraw. */
  registerEditorSurface?(surface: EditorSurface): () => void;
}

const SCROLL_BAR_WIDTH = 10;

function fontSizeOf(size: unknown): number {
  return typeof size === 'number' && Number.isFinite(size)
    ? clampToRange(size, SETTING_RANGES.fontSize)
    : DEFAULT_SETTINGS.fontSize;
}

export function EditorPane(props: EditorPaneProps) {
  const { filePath, settings, theme, isActive } = props;
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });
  const [ui, setUi] = useState<EditorUiState | null>(null);
  const [controller] = useState(
    () =>
      new EditorController({
        scheduler: pageScheduler,
        logDiagnostic,
        clipboard: pageClipboard,
        theme,
        onUiChange: setUi,
      }),
  );
  const state = ui ?? controller.state;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    controller.setCallbacks({
      onTitleChange: (title) => propsRef.current.onTitleChange?.(title),
      onDirtyChange: (dirty) => propsRef.current.onDirtyChange?.(dirty),
      isViewerConnected: () => propsRef.current.isRemoteViewerConnected?.() ?? false,
      registerSurface: (surface) => propsRef.current.registerEditorSurface?.(surface) ?? (() => {}),
    });
    propsRef.current.onSaveReady?.(() => controller.save());
    const unpublish = publishEditorForTests(controller);
    return () => {
      unpublish();
      controller.dispose();
    };
  }, [controller]);

  useEffect(() => {
    void controller.open(filePath);
  }, [controller, filePath]);

  const fontFamily = terminalFontFamily(settings.fontFamily);
  const fontSize = fontSizeOf(settings.fontSize);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    let cancelled = false;
    const build = () => {
      if (!cancelled) controller.attachRenderer(canvas, fontFamily, fontSize);
    };
    // The atlas measures the font, so its faces must be loaded first.
    loadTerminalFonts(fontFamily, fontSize).then(build, (error: unknown) => {
      logDiagnostic('warn', 'renderer', 'Editor font failed to load', error);
      build();
    });
    return () => {
      cancelled = true;
      controller.disposeRenderer();
    };
  }, [controller, fontFamily, fontSize]);

  useEffect(() => controller.setTheme(theme), [controller, theme]);
  useEffect(
    () => controller.setCursor(settings.cursorStyle, settings.cursorBlink),
    [controller, settings.cursorStyle, settings.cursorBlink],
  );
  useEffect(() => {
    controller.setActive(isActive);
    if (isActive) inputRef.current?.focus({ preventScroll: true });
  }, [controller, isActive]);

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const observer = new ResizeObserver(() => {
      const { width, height } = box.getBoundingClientRect();
      controller.measure(width, height);
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [controller]);

  // The wheel listener must not be passive: the page would scroll along.
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      controller.wheel(event.deltaX, event.deltaY, event.deltaMode, event.shiftKey);
    };
    box.addEventListener('wheel', onWheel, { passive: false });
    return () => box.removeEventListener('wheel', onWheel);
  }, [controller]);

  const local = (event: React.PointerEvent) => {
    const rect = (canvasRef.current as HTMLCanvasElement).getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top, height: rect.height };
  };

  const scrollBarPress = (event: React.PointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    controller.scrollToFraction((event.clientY - rect.top) / rect.height);
  };

  const messageFont: CSSProperties = {
    fontFamily,
    fontSize: Math.max(11, fontSize - 2),
  };
  const bar = state.scrollBar;
  return (
    <div
      className="relative h-full w-full overflow-hidden"
      data-testid="editor-pane"
      style={{ background: theme.background }}
      onPointerDown={() => props.onActivate?.()}
    >
      <div ref={boxRef} className="absolute inset-0 overflow-hidden">
        <canvas
          ref={canvasRef}
          className="absolute top-0 left-0 block cursor-text outline-none select-none"
          style={{ touchAction: 'none' }}
          onPointerDown={(event) => {
            if (event.button !== 0) return;
            const { x, y } = local(event);
            if (controller.pointerDown(x, y, event.detail, event.shiftKey)) {
              event.currentTarget.setPointerCapture(event.pointerId);
              inputRef.current?.focus({ preventScroll: true });
              event.preventDefault();
            }
          }}
          onPointerMove={(event) => {
            if (!controller.dragging) return;
            const { x, y, height } = local(event);
            controller.pointerMove(x, y, height);
          }}
          onPointerUp={() => controller.pointerUp()}
          onPointerCancel={() => controller.pointerUp()}
          onLostPointerCapture={() => controller.pointerUp()}
        />
      </div>
      {bar.visible && (
        <div
          data-testid="editor-scrollbar"
          className="absolute top-0 right-0 h-full"
          style={{ width: SCROLL_BAR_WIDTH }}
          onPointerDown={(event) => {
            event.currentTarget.setPointerCapture(event.pointerId);
            scrollBarPress(event);
          }}
          onPointerMove={(event) => {
            if (event.currentTarget.hasPointerCapture(event.pointerId)) scrollBarPress(event);
          }}
        >
          <div
            className="absolute"
            style={{
              right: 2,
              width: 6,
              borderRadius: 3,
              background: theme.selectionBg,
              opacity: 0.8,
              top: `${bar.top * 100}%`,
              height: `${Math.max(4, bar.size * 100)}%`,
            }}
          />
        </div>
      )}
      <textarea
        ref={inputRef}
        aria-label="Editor input"
        data-testid="editor-input"
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        className="absolute top-0 left-0 h-px w-px resize-none overflow-hidden border-0 p-0 opacity-0"
        onKeyDown={(event) => {
          if (controller.handleKey(event.nativeEvent)) {
            event.preventDefault();
            event.stopPropagation();
          }
        }}
        onInput={(event) => {
          event.currentTarget.value = '';
        }}
        onPaste={(event) => {
          event.preventDefault();
          controller.pasteText(event.clipboardData.getData('text/plain'));
        }}
      />
      {state.diskConflict !== null && (
        <div
          role="alertdialog"
          data-testid="editor-disk-conflict"
          className="absolute top-3 right-3 left-3 flex items-center gap-3 rounded px-3 py-2"
          style={{ ...messageFont, background: theme.tabActive, color: theme.foreground }}
        >
          <span className="flex-1">{state.diskConflict}</span>
          <button
            type="button"
            className="rounded border px-2 py-0.5"
            onClick={() => {
              void controller.save(true);
              inputRef.current?.focus({ preventScroll: true });
            }}
          >
            Overwrite
          </button>
          <button
            type="button"
            className="rounded border px-2 py-0.5"
            onClick={() => {
              controller.dismissDiskConflict();
              inputRef.current?.focus({ preventScroll: true });
            }}
          >
            Cancel
          </button>
        </div>
      )}
      {state.message !== null && (
        <div
          role="status"
          data-testid="editor-message"
          className="pointer-events-none absolute"
          style={{
            ...messageFont,
            left: 12,
            right: 12,
            bottom: 12,
            padding: '6px 10px',
            borderRadius: 4,
            background: theme.tabActive,
            color: theme.foreground,
            boxShadow: '0 2px 8px rgba(0, 0, 0, 0.35)',
          }}
        >
          {state.message.text}
        </div>
      )}
      {state.error !== null && (
        <div
          data-testid="editor-error"
          className="absolute inset-0 flex items-center justify-center text-center"
          style={{
            padding: 24,
            color: theme.foreground,
            background: theme.background,
            fontFamily,
            fontSize,
          }}
        >
          {state.error}
        </div>
      )}
    </div>
  );
}
