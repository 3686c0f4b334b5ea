// The pane's links: the underline under the hovered link and Ctrl+click (Cmd+click on a Mac)
// to open it through the system opener after the warning.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/commands';
import type { ThemeRecord } from '../../settings/themes';
import type { TerminalScreen } from '../core/TerminalScreen';
import { ExternalLinkWarning } from './ExternalLinkWarning';
import { linkAt, linkText, type LinkHit } from './linkAt';
import { openLink } from './openLink';

export interface LinkView {
  cellAt(x: number, y: number): { row: number; col: number } | null;
  cellWidth(): number;
  cellHeight(): number;
  rowTop(row: number): number;
}

interface Question {
  target: string;
  shownText?: string;
  answer(open: boolean, dontAskAgain: boolean): void;
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function useTerminalLinks(screen: TerminalScreen, view: LinkView, focusInput: () => void) {
  const [hover, setHover] = useState<LinkHit | null>(null);
  const hoverRef = useRef<LinkHit | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);

  const update = useCallback((hit: LinkHit | null) => {
    const old = hoverRef.current;
    const same =
      old === hit ||
      (old !== null &&
        hit !== null &&
        old.row === hit.row &&
        old.start === hit.start &&
        old.end === hit.end &&
        old.target === hit.target);
    if (same) return;
    hoverRef.current = hit;
    setHover(hit);
  }, []);

  const hitAt = useCallback(
    (x: number, y: number): LinkHit | null => {
      const cell = view.cellAt(x, y);
      return cell ? linkAt(screen, cell.row, cell.col) : null;
    },
    [screen, view],
  );

  /** Pointer moves over the canvas; `selecting` while a selection drag is going on. */
  const onPointerMove = useCallback(
    (x: number, y: number, selecting: boolean) => update(selecting ? null : hitAt(x, y)),
    [update, hitAt],
  );
  const clear = useCallback(() => update(null), [update]);

  /** A primary press: true when it opened (asked to open) a link, so nothing else handles it. */
  const onPointerDown = useCallback(
    (x: number, y: number, button: number, modifier: boolean): boolean => {
      if (button !== 0 || !modifier) return false;
      const hit = hitAt(x, y);
      if (!hit) return false;
      const cells = screen.getBufferRow(screen.screenToBuffer(hit.row));
      const printed = linkText(screen, hit);
      const isOsc8 = (cells?.[hit.start]?.attrs.url ?? '') !== '';
      const shownText = isOsc8 && printed.trim() !== hit.target ? printed : undefined;
      void openLink(hit.target, {
        confirm: (target) =>
          new Promise((resolve) =>
            setQuestion({
              target,
              shownText,
              answer: (open, dontAskAgain) => {
                setQuestion(null);
                if (!open) focusInput();
                resolve({ open, dontAskAgain });
              },
            }),
          ),
        openUrl: (url) => invoke('open_url', { url }),
        storage: localStore(),
        logError: (message, error) => console.error(message, error),
      });
      return true;
    },
    [hitAt, screen, focusInput],
  );

  const render = (theme: ThemeRecord, pixelOffset: number): ReactNode => (
    <>
      {hover && (
        <div
          className="pointer-events-none absolute"
          data-testid="link-hover"
          style={{
            left: hover.start * view.cellWidth(),
            top: view.rowTop(hover.row) + pixelOffset,
            width: Math.max(view.cellWidth(), (hover.end - hover.start) * view.cellWidth()),
            height: view.cellHeight(),
            boxShadow: `inset 0 -1px 0 ${theme.cursor}`,
            opacity: 0.9,
          }}
        />
      )}
      {question && (
        <ExternalLinkWarning
          theme={theme}
          target={question.target}
          shownText={question.shownText}
          onChoose={question.answer}
        />
      )}
    </>
  );

  return { onPointerMove, onPointerDown, clear, render };
}
