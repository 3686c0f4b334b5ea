// The search overlay with its own open state: toggled by the SEARCH_TOGGLE_EVENT window event,
// which the window's "search" action sends (Ctrl+Shift+F here, Cmd+F on a Mac, as bound), and
// closed by Escape or its close button.
import { useEffect, useState } from 'react';
import { FOCUS_TERMINAL_EVENT } from '../pane/usePaneFocus';
import { SearchOverlay, type SearchOverlayProps } from './SearchOverlay';

export const SEARCH_TOGGLE_EVENT = 'pendra-toggle-search';

export type SearchBarProps = Omit<
  SearchOverlayProps,
  'open' | 'onClose' | 'onRequestTerminalFocus' | 'terminalStates'
> & {
  /** The window's terminal screens by pane id, read at each render. */
  getTerminalStates(): SearchOverlayProps['terminalStates'];
};

export function SearchBar(props: SearchBarProps) {
  const [open, setOpen] = useState(false);
  const { getTerminalStates, ...overlay } = props;
  useEffect(() => {
    // The window's keybindings (the "search" action) send the toggle event.
    const toggle = () => setOpen((value) => !value);
    window.addEventListener(SEARCH_TOGGLE_EVENT, toggle);
    return () => window.removeEventListener(SEARCH_TOGGLE_EVENT, toggle);
  }, []);
  useEffect(() => {
    if (!open) requestAnimationFrame(() => window.dispatchEvent(new Event(FOCUS_TERMINAL_EVENT)));
  }, [open]);
  return (
    <SearchOverlay
      {...overlay}
      terminalStates={getTerminalStates()}
      open={open}
      onClose={() => setOpen(false)}
      onRequestTerminalFocus={() => window.dispatchEvent(new Event(FOCUS_TERMINAL_EVENT))}
    />
  );
}
