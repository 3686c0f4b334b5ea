// The search overlay with its own open state: toggled by the SEARCH_TOGGLE_EVENT window event,
// which the window's "search" action sends (Ctrl+Shift+F here, Cmd+F on a Mac, as bound), and
// closed by Escape or its close button.
// The overlay itself is a module of its own, loaded the first time the bar opens; the toggle
// listener is here, so the first press of the key opens it.
import { lazy, Suspense, useEffect, useState } from 'react';
import { FOCUS_TERMINAL_EVENT } from '../pane/usePaneFocus';
import type { SearchOverlayProps } from './SearchOverlay';

const SearchOverlay = lazy(() =>
  import('./SearchOverlay').then((m) => ({ default: m.SearchOverlay })),
);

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
  const [loaded, setLoaded] = useState(false);
  if (open && !loaded) setLoaded(true);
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
  if (!loaded) return null;
  return (
    <Suspense fallback={null}>
      <SearchOverlay
        {...overlay}
        terminalStates={getTerminalStates()}
        open={open}
        onClose={() => setOpen(false)}
        onRequestTerminalFocus={() => window.dispatchEvent(new Event(FOCUS_TERMINAL_EVENT))}
      />
    </Suspense>
  );
}
