// The pane's own context menu (secondary click): copy, paste and, when the AI panel can take
// it, the selection into the AI. It closes on a press outside it, when the window loses the
// focus or is resized, and on any scroll.
import { useEffect, useRef } from 'react';
import type { ThemeRecord } from '../../settings/themes';

/** The menu's box, so it can be kept inside the window. */
const MENU_WIDTH = 196;
const MENU_HEIGHT = 140;
export const MENU_MIN_WIDTH = 176;

export function contextMenuPosition(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(x, windowWidth - MENU_WIDTH)),
    top: Math.max(0, Math.min(y, windowHeight - MENU_HEIGHT)),
  };
}

export interface MenuEntry {
  label: string;
  disabled?: boolean;
  onSelect(): void;
}

export interface PaneContextMenuProps {
  theme: ThemeRecord;
  x: number;
  y: number;
  entries: readonly MenuEntry[];
  onClose(): void;
}

export function PaneContextMenu({ theme, x, y, entries, onClose }: PaneContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      if (!(event.target instanceof Node) || !menuRef.current?.contains(event.target)) onClose();
    };
    const close = () => onClose();
    document.addEventListener('pointerdown', onPress, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    window.addEventListener('wheel', close, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('wheel', close, true);
    };
  }, [onClose]);

  const { left, top } = contextMenuPosition(x, y, window.innerWidth, window.innerHeight);
  return (
    <div
      ref={menuRef}
      role="menu"
      data-testid="terminal-context-menu"
      className="fixed z-50 rounded-md border p-1 text-sm shadow-lg"
      style={{
        left,
        top,
        minWidth: MENU_MIN_WIDTH,
        background: theme.background,
        color: theme.foreground,
        borderColor: theme.brightBlack,
      }}
    >
      {entries.map((entry) => (
        <button
          key={entry.label}
          type="button"
          role="menuitem"
          disabled={entry.disabled}
          className="block w-full rounded px-2 py-1 text-left enabled:hover:bg-white/10 disabled:opacity-40"
          onClick={() => {
            onClose();
            entry.onSelect();
          }}
        >
          {entry.label}
        </button>
      ))}
    </div>
  );
}
