// Paste and drop for a terminal pane: the input's paste event, web drags inside the window and
// files dropped from the desktop (the native shell's drag-and-drop events).
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { listen } from '../../bridge/events';
import { savePastedImage } from '../../bridge/pastedImage';
import { handleTransfer, type Transfer, type TransferTarget } from './handleTransfer';
import {
  pathsKey,
  quotePathForShell,
  WEB_NATIVE_EXCLUSION_MS,
  windowPasteGate,
} from './pasteRules';

/** The native shell's event for the current webview; positions are physical pixels. */
export const NATIVE_DRAG_DROP_EVENT = 'pendra://drag-drop';

export interface NativeDragDrop {
  type: 'enter' | 'over' | 'leave' | 'drop';
  position?: { x: number; y: number };
  paths?: string[];
}

export interface PasteParts {
  boxRef: RefObject<HTMLElement | null>;
  /** Types text into the session (bracketed when the program asked for it). */
  pasteText(text: string): void;
  focusInput(): void;
}

/** Whether a position in physical pixels lies inside the box (edges included). */
export function insideBox(
  rect: { left: number; top: number; right: number; bottom: number; width: number; height: number },
  position: { x: number; y: number },
  ratio: number,
): boolean {
  if (rect.width === 0 || rect.height === 0) return false;
  const x = position.x / ratio;
  const y = position.y / ratio;
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

export function usePasteAndDrop({ boxRef, pasteText, focusInput }: PasteParts) {
  const [dragOver, setDragOver] = useState(false);
  const lastWebDrop = useRef(-Infinity);
  const lastNativeDrop = useRef(-Infinity);
  const partsRef = useRef({ pasteText, focusInput });
  useEffect(() => {
    partsRef.current = { pasteText, focusInput };
  });

  const pastePaths = useCallback((paths: string[]) => {
    if (paths.length === 0) return;
    partsRef.current.pasteText(paths.map(quotePathForShell).join(' '));
  }, []);

  const target = useCallback(
    (): TransferTarget => ({
      gate: windowPasteGate,
      saveImage: savePastedImage,
      pastePaths,
      pasteText: (text) => partsRef.current.pasteText(text),
      focusInput: () => partsRef.current.focusInput(),
      logError: (message, error) => console.error(message, error),
    }),
    [pastePaths],
  );

  const onPaste = useCallback(
    (event: React.ClipboardEvent) => {
      event.preventDefault();
      handleTransfer(event.clipboardData as unknown as Transfer, 'paste', target());
    },
    [target],
  );

  const dragHandlers = {
    onDragOver: (event: React.DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
      event.dataTransfer.dropEffect = 'copy';
      setDragOver(true);
    },
    onDragLeave: (event: React.DragEvent) => {
      if (event.target === event.currentTarget) setDragOver(false);
    },
    onDrop: (event: React.DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
      setDragOver(false);
      if (Date.now() - lastNativeDrop.current < WEB_NATIVE_EXCLUSION_MS) return;
      if (handleTransfer(event.dataTransfer as unknown as Transfer, 'drop', target()))
        lastWebDrop.current = Date.now();
    },
  };

  useEffect(
    () =>
      listen<NativeDragDrop>(NATIVE_DRAG_DROP_EVENT, ({ payload }) => {
        const box = boxRef.current;
        if (!box || !payload || typeof payload !== 'object') return;
        const position = payload.position;
        const inside =
          position !== undefined &&
          Number.isFinite(position.x) &&
          Number.isFinite(position.y) &&
          insideBox(box.getBoundingClientRect(), position, window.devicePixelRatio || 1);
        if (payload.type === 'enter' || payload.type === 'over') setDragOver(inside);
        else if (payload.type === 'leave') setDragOver(false);
        else if (payload.type === 'drop') {
          setDragOver(false);
          const paths = Array.isArray(payload.paths)
            ? payload.paths.filter((p): p is string => typeof p === 'string')
            : [];
          if (!inside || paths.length === 0) return;
          if (Date.now() - lastWebDrop.current < WEB_NATIVE_EXCLUSION_MS) return;
          if (!windowPasteGate.acceptPasteOnce(pathsKey('native-paths:', paths), true)) return;
          lastNativeDrop.current = Date.now();
          pastePaths(paths);
          partsRef.current.focusInput();
        }
      }),
    [boxRef, pastePaths],
  );

  const overlay: ReactNode = dragOver ? (
    <div
      className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center rounded-lg"
      data-testid="drop-overlay"
      style={{
        background: 'rgba(237,116,70,0.08)',
        border: '2px dashed rgba(237,116,70,0.5)',
        color: 'rgba(237,116,70,0.9)',
        fontSize: 14,
        fontWeight: 500,
      }}
    >
      Drop to paste path
    </div>
  ) : null;

  return { onPaste, dragHandlers, overlay, dragOver };
}
