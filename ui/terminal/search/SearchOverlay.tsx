// The floating search bar: finds text in the scrollback of the active terminal pane or of every
// pane of the window, highlights every match and scrolls to the current one.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { TerminalScreen } from '../core/TerminalScreen';
import { findMatches, matchSelection, offsetShowing, type SearchMatch } from './findMatches';
import { SCREENS_CHANGED_EVENT } from './screensChanged';

export interface SearchTarget {
  id: string;
  tabId: string;
  tabTitle: string;
  paneLabel: string;
}

export interface SearchOverlayProps {
  open: boolean;
  isDark: boolean;
  activeTargetId: string;
  targets: readonly SearchTarget[];
  terminalStates: ReadonlyMap<string, TerminalScreen>;
  onSelectTarget(paneId: string): void;
  onRequestTerminalFocus(): void;
  onClose(): void;
}

function clearScreens(screens: Iterable<TerminalScreen>) {
  for (const screen of screens) {
    screen.selection = null;
    screen.searchMatches = [];
    screen.dirty = true;
  }
}

export function SearchOverlay(props: SearchOverlayProps) {
  const { open, activeTargetId, targets, terminalStates } = props;
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState(0);
  const [regex, setRegex] = useState(false);
  const [allTabs, setAllTabs] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });

  const ids = useMemo(
    () => (allTabs ? targets.map((t) => t.id) : activeTargetId ? [activeTargetId] : []),
    [allTabs, targets, activeTargetId],
  );
  const matches: SearchMatch[] = useMemo(
    () => (open ? findMatches(ids, terminalStates, query, regex) : []),
    [open, ids, terminalStates, query, regex],
  );
  const current = matches.length > 0 ? Math.min(index, matches.length - 1) : -1;

  useEffect(() => setIndex(0), [query, regex, allTabs]);

  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const screens = [...terminalStates.values()];
    clearScreens(screens);
    const match = current >= 0 ? matches[current] : undefined;
    if (match) {
      const perPane = new Map<string, SearchMatch[]>();
      for (const m of matches) perPane.set(m.targetId, [...(perPane.get(m.targetId) ?? []), m]);
      for (const [id, list] of perPane) {
        const screen = terminalStates.get(id);
        if (screen) screen.searchMatches = list.map(matchSelection);
      }
      if (match.targetId !== propsRef.current.activeTargetId)
        propsRef.current.onSelectTarget(match.targetId);
      const screen = terminalStates.get(match.targetId);
      if (screen) {
        screen.viewportOffset = offsetShowing(match.absRow, screen.scrollbackLength, screen.rows);
        screen.viewportPixelOffset = 0;
        screen.selection = matchSelection(match);
        screen.dirty = true;
      }
    }
    window.dispatchEvent(new Event(SCREENS_CHANGED_EVENT));
    return () => {
      clearScreens(screens);
      window.dispatchEvent(new Event(SCREENS_CHANGED_EVENT));
    };
  }, [open, matches, current, terminalStates]);

  if (!open) return null;
  const step = (delta: number) => {
    if (matches.length === 0) return;
    setIndex((current + delta + matches.length) % matches.length);
  };
  const refocus = () => requestAnimationFrame(() => propsRef.current.onRequestTerminalFocus());
  const close = () => {
    props.onClose();
    refocus();
  };
  const currentMatch = current >= 0 ? matches[current] : undefined;
  const where = currentMatch && targets.find((t) => t.id === currentMatch.targetId);
  const colours = props.isDark
    ? { background: '#1f1f1f', color: '#e5e5e5', border: '#3a3a3a' }
    : { background: '#ffffff', color: '#171717', border: '#d4d4d4' };
  const button = (
    label: string,
    title: string,
    action: () => void,
    on?: boolean,
    disabled?: boolean,
  ) => (
    <button
      type="button"
      title={title}
      aria-pressed={on}
      disabled={disabled}
      className="rounded px-1.5 py-0.5 text-xs disabled:opacity-40"
      style={{ background: on ? 'rgba(127,127,127,0.3)' : 'transparent' }}
      onClick={() => {
        action();
        refocus();
      }}
    >
      {label}
    </button>
  );
  return (
    <div
      className="fixed top-2 right-3 z-40 rounded-md border px-2 py-1 text-sm shadow-lg"
      style={{ ...colours, borderColor: colours.border }}
      data-testid="search-overlay"
    >
      <div className="flex items-center gap-1.5">
        <span aria-hidden="true">⌕</span>
        <input
          ref={inputRef}
          value={query}
          placeholder="Search scrollback..."
          aria-label="Search scrollback"
          className="w-48 bg-transparent outline-none"
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.metaKey || event.ctrlKey || event.altKey) return;
            event.stopPropagation();
            if (event.key === 'Escape') {
              event.preventDefault();
              close();
            } else if (event.key === 'Enter') {
              event.preventDefault();
              step(event.shiftKey ? -1 : 1);
            }
          }}
        />
        <span
          className="min-w-[3.5em] text-center text-xs tabular-nums"
          style={{ opacity: matches.length === 0 ? 0.5 : 1 }}
          data-testid="search-counter"
        >
          {matches.length === 0 ? 0 : current + 1}/{matches.length}
        </span>
        {button('Regex', 'Toggle regex search', () => setRegex((v) => !v), regex)}
        {button(
          allTabs ? 'All Tabs' : 'This Tab',
          'Toggle searching across all tabs',
          () => setAllTabs((v) => !v),
          allTabs,
        )}
        {button('↑', 'Previous match', () => step(-1), undefined, matches.length === 0)}
        {button('↓', 'Next match', () => step(1), undefined, matches.length === 0)}
        {button('✕', 'Close search', close)}
      </div>
      {allTabs && where && (
        <div className="mt-0.5 text-xs opacity-70">
          Match in {where.tabTitle} {where.paneLabel}
        </div>
      )}
    </div>
  );
}
