// The pane's help card: the hover rule over the canvas, Escape closing the card (through the key
// handler's `closeHelpCard`), and the card itself.
import { useCallback, useEffect, useState, type ReactNode, type RefObject } from 'react';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import type { TerminalScreen } from '../core/TerminalScreen';
import type { PaneKeyTarget } from '../pane/paneKeys';
import { CommandHelpCard } from './CommandHelpCard';
import { HelpHover, helpCardPosition, type HelpRequest } from './helpHover';

export interface HelpPointerMove {
  /** The cell under the pointer, or null off the grid. */
  cell: { row: number; col: number } | null;
  clientX: number;
  clientY: number;
  shiftKey: boolean;
  buttons: number;
}

/** A move the pane reports to the program as a mouse event is the program's, not the card's. */
function sentAsMouseReport(screen: TerminalScreen, move: HelpPointerMove): boolean {
  if (screen.mouseMode === 0 || move.shiftKey || move.cell === null) return false;
  return screen.mouseMode === 1003 || (screen.mouseMode === 1002 && move.buttons !== 0);
}

export function useCommandHelp(
  screen: TerminalScreen,
  keysRef: RefObject<PaneKeyTarget | null>,
  settings: SettingsDocument,
): { onPointerMove(move: HelpPointerMove): void; card: ReactNode } {
  const [request, setRequest] = useState<HelpRequest | null>(null);
  const [hover] = useState(() => new HelpHover(setRequest));
  useEffect(() => () => hover.cancel(), [hover]);
  const close = useCallback(() => setRequest(null), []);

  useEffect(() => {
    if (keysRef.current) keysRef.current.closeHelpCard = close;
  });

  const onPointerMove = (move: HelpPointerMove) => {
    if (sentAsMouseReport(screen, move)) {
      hover.cancel();
      return;
    }
    hover.move(screen, {
      cell: move.cell,
      x: move.clientX,
      y: move.clientY,
      typedLine: keysRef.current?.typedLine ?? '',
      enabled: settings.enableCommandHelp,
      cardOpen: request !== null,
    });
  };

  let card: ReactNode = null;
  if (request !== null) {
    const { left, top } = helpCardPosition(request, window.innerWidth);
    card = (
      <CommandHelpCard
        command={request.command}
        {...(request.flag !== undefined && { flag: request.flag })}
        settings={settings}
        onClose={close}
        className={settings.appearance === 'light' ? '' : 'dark'}
        left={left}
        top={top}
      />
    );
  }
  return { onPointerMove, card };
}
