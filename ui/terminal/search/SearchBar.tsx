// The search overlay with its own open state: toggled by the search chord (Cmd+F on a Mac,
// Ctrl+Shift+F elsewhere, as the tab bar's tooltip names it) or by the SEARCH_TOGGLE_EVENT
// window event, and closed by Escape or its close button.
import { useEffect, useState } from 'react';
import { FOCUS_TERMINAL_EVENT } from '../pane/usePaneFocus';
import { SearchOverlay, type SearchOverlayProps } from './SearchOverlay';

export const SEARCH_TOGGLE_EVENT = 'pendra-toggle-search';

export function isSearchChord(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>,
  mac: boolean,
): boolean {
  if (event.altKey || event.key.toLowerCase() !== 'f') return false;
  return mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && event.shiftKey && !event.metaKey;
}

export type SearchBarProps = Omit<
  SearchOverlayProps,
  'open' | 'onClose' | 'onRequestTerminalFocus' | 'terminalStates'
> & {
  mac: boolean;
  /** The window's terminal screens by pane id, read at each render. */
  getTerminalStates(): SearchOverlayProps['terminalStates'];
};

export function SearchBar(props: SearchBarProps) {
  const [open, setOpen] = useState(false);
  const { mac, getTerminalStates, ...overlay } = props;
  useEffect(() => {
    const toggle = () => setOpen((value) => !value);
    const onKey = (event: KeyboardEvent) => {
      if (!isSearchChord(event, mac)) return;
      event.preventDefault();
      event.stopPropagation();
      toggle();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener(SEARCH_TOGGLE_EVENT, toggle);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener(SEARCH_TOGGLE_EVENT, toggle);
    };
  }, [mac]);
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
