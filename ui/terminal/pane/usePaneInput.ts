// The pane's input that lives as long as the pane: the key handler's view of the pane (with
// the typed line), the pointer (selection, mouse reports) and the wheel, whose listener is
// registered by hand because it must not be passive.
import { useEffect, useRef, type RefObject } from 'react';
import type { TerminalScreen } from '../core/TerminalScreen';
import { requestClipboardPaste, writeClipboardText } from './clipboard';
import type { PaneKeyTarget, SubmittedLine } from './paneKeys';
import { PanePointer } from './PanePointer';
import type { PaneRenderer } from './PaneRenderer';
import { pageScheduler } from './PaneScheduler';
import { PaneWheel } from './PaneWheel';
import type { PtyOutputClient } from './PtyOutputClient';
import type { AgentCommand } from './typedLine';

/** The pane's callbacks the input calls, read at each call. */
export interface PaneInputCallbacks {
  settings: { fontSize: number };
  onCycleTab?(delta: 1 | -1): void;
  onCommandSubmitted?(line: SubmittedLine): void;
  onAgentCommandDetected?(command: AgentCommand & { typedLine: string }): boolean;
}

export interface PaneInputParts {
  screen: TerminalScreen;
  client: PtyOutputClient;
  view: PaneRenderer;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  innerRef: RefObject<HTMLDivElement | null>;
  propsRef: RefObject<PaneInputCallbacks>;
  paste(text: string): void;
  focusInput(): void;
}

export function usePaneInput({
  screen,
  client,
  view,
  canvasRef,
  innerRef,
  propsRef,
  paste,
  focusInput,
}: PaneInputParts) {
  const keysRef = useRef<PaneKeyTarget | null>(null);
  const pointerRef = useRef<PanePointer | null>(null);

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
        // The grid's height, not the canvas's: its drawing buffer may be taller (clipped).
        canvasHeight: () => view.view?.totalCssCanvasHeight ?? 0,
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
    // A passive listener could not keep the page from scrolling.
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
  }, [screen, client, view, paste, focusInput, canvasRef, innerRef, propsRef]);

  return { keysRef, pointerRef };
}
