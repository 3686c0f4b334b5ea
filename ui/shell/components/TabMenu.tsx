// The menu of one tab's operations, opened from its options control or a right click.
import { useEffect, useRef } from 'react';
import {
  CopyIcon,
  CopyPlusIcon,
  PencilIcon,
  SquareSplitHorizontalIcon,
  SquareSplitVerticalIcon,
  Trash2Icon,
  XIcon,
  type LucideIcon,
} from 'lucide-react';
import { listPanes } from '../model/paneTree';
import type { Tab } from '../model/tab';

export const tabMenuWidth = 200;
export const tabMenuHeight = 280;
const windowMargin = 6;

/** The menu's corner for a press at (x, y), kept 6 pixels inside the window. */
export function placeTabMenu(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return {
    left: Math.max(windowMargin, Math.min(x, windowWidth - tabMenuWidth - windowMargin)),
    top: Math.max(windowMargin, Math.min(y, windowHeight - tabMenuHeight - windowMargin)),
  };
}

export type TabMenuChoice =
  'rename' | 'duplicate' | 'copy' | 'split-right' | 'split-down' | 'close-pane' | 'close-tab';

interface Entry {
  readonly choice: TabMenuChoice;
  readonly label: string;
  readonly icon: LucideIcon;
}

/**
 * The entries for a tab, with null for separators. Duplicating, copying and splitting act on
 * terminal tabs only, so other kinds are offered renaming and closing alone.
 */
export function tabMenuEntries(tab: Tab): (Entry | null)[] {
  const rename: Entry = { choice: 'rename', label: 'Rename', icon: PencilIcon };
  const close: Entry = { choice: 'close-tab', label: 'Close Tab', icon: Trash2Icon };
  if (tab.kind !== 'terminal') return [rename, null, close];
  const entries: (Entry | null)[] = [
    rename,
    { choice: 'duplicate', label: 'Duplicate Tab', icon: CopyPlusIcon },
    { choice: 'copy', label: 'Copy Contents', icon: CopyIcon },
    null,
    { choice: 'split-right', label: 'Split Right', icon: SquareSplitHorizontalIcon },
    { choice: 'split-down', label: 'Split Down', icon: SquareSplitVerticalIcon },
  ];
  if (listPanes(tab.paneTree).length > 1)
    entries.push({ choice: 'close-pane', label: 'Close Pane', icon: XIcon });
  entries.push(null, close);
  return entries;
}

export interface TabMenuProps {
  tab: Tab;
  x: number;
  y: number;
  background: string;
  foreground: string;
  onChoose(choice: TabMenuChoice): void;
  onClose(): void;
}

export function TabMenu({ tab, x, y, background, foreground, onChoose, onClose }: TabMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.focus();
    const onPress = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('pointerdown', onPress, true);
    window.addEventListener('blur', onClose);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [onClose]);

  const place = placeTabMenu(x, y, window.innerWidth, window.innerHeight);
  return (
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      data-no-window-drag
      data-testid="tab-menu"
      className="fixed z-50 flex flex-col rounded-lg border border-white/10 p-1 text-[13px] shadow-xl outline-none"
      style={{ ...place, width: tabMenuWidth, background, color: foreground }}
    >
      {tabMenuEntries(tab).map((entry, i) =>
        entry === null ? (
          <div key={`sep-${i}`} className="my-1 h-px bg-current opacity-10" />
        ) : (
          <button
            key={entry.choice}
            type="button"
            role="menuitem"
            className="flex h-7 items-center gap-2 rounded-md px-2 text-left hover:bg-white/10"
            onClick={() => {
              onClose();
              onChoose(entry.choice);
            }}
          >
            <entry.icon className="size-3.5 opacity-70" />
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
