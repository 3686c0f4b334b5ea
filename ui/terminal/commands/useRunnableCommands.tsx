// The pane's runnable commands: the hovered command gets an underline and a "Run" tag; a
// plain click places it on the prompt line (it runs only when the user presses Enter).
import { useCallback, useRef, useState, type ReactNode } from 'react';
import type { ThemeRecord } from '../../settings/themes';
import type { TerminalScreen } from '../core/TerminalScreen';
import { columnsOf, offsetAtColumn, rowTextWithColumns } from '../links/cellText';
import { commandForPrompt, encodeCommandForPrompt } from './commandText';
import { findRunnableCommands } from './runnableCommands';

export interface CommandHover {
  row: number;
  start: number;
  end: number;
  command: string;
}

export interface CommandView {
  cellAt(x: number, y: number): { row: number; col: number } | null;
  cellWidth(): number;
  cellHeight(): number;
  rowTop(row: number): number;
}

/** The command region under a cell, in cell columns. */
export function commandAt(screen: TerminalScreen, row: number, col: number): CommandHover | null {
  screen.scanCommandsInViewport(findRunnableCommands);
  const text = rowTextWithColumns(screen.getBufferRow(screen.screenToBuffer(row)));
  const offset = offsetAtColumn(text, col);
  if (offset < 0) return null;
  const region = screen.getCommandAt(row, offset);
  if (!region) return null;
  return { row, command: region.command, ...columnsOf(text, region.start, region.end) };
}

export function useRunnableCommands(
  screen: TerminalScreen,
  view: CommandView,
  enabled: boolean,
  writeToPty: (bytes: Uint8Array) => void,
  afterPlacing: (typed: string) => void,
) {
  const [hover, setHover] = useState<CommandHover | null>(null);
  const hoverRef = useRef<CommandHover | null>(null);
  const pressRef = useRef<{ row: number; col: number } | null>(null);

  const update = useCallback((next: CommandHover | null) => {
    const old = hoverRef.current;
    if (
      old === next ||
      (old &&
        next &&
        old.row === next.row &&
        old.start === next.start &&
        old.end === next.end &&
        old.command === next.command)
    )
      return;
    hoverRef.current = next;
    setHover(next);
  }, []);

  const regionAt = useCallback(
    (x: number, y: number) => {
      if (!enabled) return null;
      const cell = view.cellAt(x, y);
      return cell ? commandAt(screen, cell.row, cell.col) : null;
    },
    [enabled, screen, view],
  );

  const onPointerMove = useCallback(
    (x: number, y: number, selecting: boolean) => {
      if (!enabled) screen.clearCommandRegions();
      update(selecting ? null : regionAt(x, y));
    },
    [enabled, screen, update, regionAt],
  );

  const onPointerDown = useCallback(
    (x: number, y: number, button: number, modifier: boolean) => {
      pressRef.current = button === 0 && !modifier ? view.cellAt(x, y) : null;
    },
    [view],
  );

  /** Puts a command on the prompt line of the live screen; it runs only on Enter. */
  const place = useCallback(
    (command: string) => {
      screen.resetViewport();
      writeToPty(encodeCommandForPrompt(command, screen.bracketedPaste));
      update(null);
      afterPlacing(commandForPrompt(command));
    },
    [screen, writeToPty, update, afterPlacing],
  );

  /** A release: true when it was a click on a command, which is then placed on the prompt. */
  const onPointerUp = useCallback(
    (x: number, y: number): boolean => {
      const press = pressRef.current;
      pressRef.current = null;
      if (!press || screen.mouseMode !== 0) return false;
      const cell = view.cellAt(x, y);
      if (!cell || cell.row !== press.row || cell.col !== press.col) return false;
      const region = regionAt(x, y);
      if (!region) return false;
      place(region.command);
      return true;
    },
    [screen, view, regionAt, place],
  );

  const clear = useCallback(() => update(null), [update]);

  const render = (theme: ThemeRecord, pixelOffset: number): ReactNode => {
    if (!hover) return null;
    const left = hover.start * view.cellWidth();
    const top = view.rowTop(hover.row) + pixelOffset;
    const width = (hover.end - hover.start) * view.cellWidth();
    return (
      <>
        <div
          className="pointer-events-none absolute"
          data-testid="command-hover"
          style={{
            left,
            top,
            width,
            height: view.cellHeight(),
            boxShadow: `inset 0 -2px 0 ${theme.cursor}`,
            opacity: 0.85,
          }}
        />
        <div
          className="pointer-events-none absolute"
          style={{
            left: left + width / 2,
            top: top - 4,
            transform: 'translate(-50%, -100%)',
            background: theme.cursor,
            color: theme.background,
            fontSize: 10,
            fontWeight: 600,
            letterSpacing: 0.4,
            textTransform: 'uppercase',
            padding: '2px 6px',
            borderRadius: 4,
            whiteSpace: 'nowrap',
            boxShadow: '0 2px 6px rgba(0,0,0,0.35)',
          }}
        >
          Run
        </div>
      </>
    );
  };

  return { onPointerMove, onPointerDown, onPointerUp, clear, render, regionAt, place };
}
