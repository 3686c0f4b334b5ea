// The tabs of the current workspace, as a strip along the top of the window or as a sidebar down
// its left side: selecting, closing, renaming and reordering tabs, the tab menu, the new-tab and
// tool buttons, and the window's drag area. It keeps only presentation state; every change goes
// out through the callbacks.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { EllipsisIcon, FileIcon, PlusIcon, TerminalIcon, XIcon } from 'lucide-react';
import type { SplitDirection } from '../model/paneTree';
import type { Tab } from '../model/tab';
import {
  clampSidebarWidth,
  dragHasStarted,
  dropPosition,
  dropSlot,
  sidebarDefaultWidth,
  slideOffset,
  type TabExtent,
} from '../model/tabDrag';
import type { ThemeRecord } from '../../settings/themes';
import type { TabBarPosition, TabStyle } from '../../settings/SettingsDocument';
import { Tooltip } from '../../common/ui/Tooltip';
import { TabMenu, type TabMenuChoice } from './TabMenu';
import { orchestrationToolButton } from './shellTools';
import { isMacPlatform, shortcutLabels } from './shortcutLabels';
import { startWindowDrag } from './windowDrag';

/** Kept free at the strip's right end so the last browser-style tab's flare stays visible. */
const browserTabFlare = 14;
const tabGap = 2;

export interface ToolButton {
  readonly id: string;
  readonly icon: ReactNode;
  readonly tooltip: string;
  readonly active?: boolean;
  /** A dot at the button's corner with this accessible label, when set. */
  readonly badge?: string;
  onClick(): void;
}

export interface TabBarProps {
  tabs: readonly Tab[];
  activeTabId: string;
  theme: ThemeRecord;
  /**
   * The active tab's background where it joins the pane area; by default the theme's background
   * at 30 %, which suits a translucent window.
   */
  activeTabBackground?: string;
  /** The colour behind the bar, into which the strip's edges fade. */
  barColor: string;
  tabStyle: TabStyle;
  tabBarPosition: TabBarPosition;
  steadyTabs: boolean;
  sidebarWidth: number;
  onSidebarWidthChange(width: number): void;
  onSelectTab(tabId: string): void;
  onNewTab(): void;
  onCloseTab(tabId: string): void;
  onReorderTabs(from: number, to: number): void;
  onDuplicateTab(tabId: string): void;
  onCopyTabContents(tabId: string): void;
  onSplitTab(tabId: string, direction: SplitDirection): void;
  onClosePane(tabId: string): void;
  onRenameTab(tabId: string, text: string): void;
  /** Tool buttons at the strip's right end (the sidebar's footer); each only when offered. */
  tools?: readonly ToolButton[];
  /** The orchestration button is offered only with this; it goes before the settings button. */
  onToggleOrchestration?: () => void;
  /** The orchestration tab is the active one. */
  orchestrationActive?: boolean;
  /** Agents have news the user has not seen. */
  orchestrationUnread?: boolean;
}

/** A colour with alpha: the theme's six-digit colour with two hexadecimal digits appended. */
const alpha = (color: string, digits: string) =>
  /^#[0-9a-f]{6}$/i.test(color) ? `${color}${digits}` : color;

interface DragState {
  tabId: string;
  from: number;
  startPx: number;
  size: number;
  extents: TabExtent[];
  active: boolean;
  slot: number;
  offset: number;
}

export function TabBar(props: TabBarProps) {
  const { tabs, activeTabId, theme, tabStyle, steadyTabs } = props;
  const sidebar = props.tabBarPosition === 'left';
  const mac = isMacPlatform();
  const labels = shortcutLabels(mac);
  // Tooltips of the tabs and their controls open away from the window's edge.
  const tipSide = sidebar ? 'right' : 'bottom';
  const [menu, setMenu] = useState<{ tabId: string; x: number; y: number } | null>(null);
  const [editing, setEditing] = useState<{ tabId: string; text: string } | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [liveWidth, setLiveWidth] = useState<number | null>(null);
  const [atEnd, setAtEnd] = useState(true);
  const swallowClick = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);
  const previousCount = useRef(tabs.length);

  // Scrolling: to the end when tabs were added, else the active tab into view.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const grew = tabs.length > previousCount.current;
    previousCount.current = tabs.length;
    if (grew) {
      list.scrollTo({
        left: sidebar ? 0 : list.scrollWidth,
        top: sidebar ? list.scrollHeight : 0,
        behavior: 'smooth',
      });
      return;
    }
    const tab = [...list.querySelectorAll<HTMLElement>('[data-tab-id]')].find(
      (el) => el.dataset.tabId === activeTabId,
    );
    if (!tab) return;
    const box = list.getBoundingClientRect();
    const at = tab.getBoundingClientRect();
    if (sidebar) {
      if (at.top < box.top + 28 || at.bottom > box.bottom - 28)
        tab.scrollIntoView({ block: 'nearest' });
    } else if (at.left < box.left + 54 || at.right > box.right - 68) {
      tab.scrollIntoView({ inline: 'nearest', block: 'nearest' });
    }
  }, [tabs.length, activeTabId, sidebar]);

  // A window that loses the focus no longer shows a hovered tab.
  useEffect(() => {
    const clear = () => setHovered(null);
    window.addEventListener('blur', clear);
    return () => window.removeEventListener('blur', clear);
  }, []);

  const updateEnd = () => {
    const list = listRef.current;
    if (!list || sidebar) return;
    const end =
      list.scrollWidth - list.clientWidth - (tabStyle === 'browser' ? 0 : browserTabFlare);
    setAtEnd(list.scrollLeft >= end - 0.5);
  };
  useEffect(updateEnd);

  const beginDrag = (event: React.PointerEvent<HTMLElement>, tab: Tab, index: number) => {
    if (event.button !== 0 || tabs.length < 2 || editing?.tabId === tab.id) return;
    const list = listRef.current;
    if (!list) return;
    const elements = [...list.querySelectorAll<HTMLElement>('[data-tab-id]')];
    const extents = elements.map((el) => {
      const r = el.getBoundingClientRect();
      const offset = Number(el.dataset.dragOffset ?? 0);
      return sidebar
        ? { start: r.top - offset, size: r.height }
        : { start: r.left - offset, size: r.width };
    });
    const own = extents[index];
    if (!own) return;
    setDrag({
      tabId: tab.id,
      from: index,
      startPx: sidebar ? event.clientY : event.clientX,
      size: own.size + tabGap,
      extents,
      active: false,
      slot: index,
      offset: 0,
    });
  };

  useEffect(() => {
    if (!drag) return;
    const onMove = (event: PointerEvent) => {
      const at = sidebar ? event.clientY : event.clientX;
      setDrag((d) => {
        if (!d) return d;
        const active = d.active || dragHasStarted(d.startPx, at);
        if (!active) return d;
        const own = d.extents[d.from] as TabExtent;
        const centre = own.start + own.size / 2 + (at - d.startPx);
        return { ...d, active, offset: at - d.startPx, slot: dropSlot(d.extents, centre, d.slot) };
      });
    };
    const onUp = () => {
      setDrag((d) => {
        if (d?.active) {
          swallowClick.current = true;
          const to = dropPosition(d.from, d.slot);
          if (to !== undefined) props.onReorderTabs(d.from, to);
        }
        return null;
      });
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setDrag(null);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('keydown', onKey, true);
    };
    // The listeners only read the drag through its updater; one set per drag is enough.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null, sidebar]);

  useEffect(() => {
    if (!drag?.active) return;
    const body = document.body.style;
    const saved = body.cursor;
    body.cursor = 'grabbing';
    return () => {
      body.cursor = saved;
    };
  }, [drag?.active]);

  const chooseFromMenu = (tabId: string, choice: TabMenuChoice) => {
    const tab = tabs.find((t) => t.id === tabId);
    if (!tab) return;
    switch (choice) {
      case 'rename':
        setEditing({ tabId, text: tab.customTitle ?? tab.title });
        break;
      case 'duplicate':
        props.onDuplicateTab(tabId);
        break;
      case 'copy':
        props.onCopyTabContents(tabId);
        break;
      case 'split-right':
        props.onSplitTab(tabId, 'vertical');
        break;
      case 'split-down':
        props.onSplitTab(tabId, 'horizontal');
        break;
      case 'close-pane':
        props.onClosePane(tabId);
        break;
      case 'close-tab':
        props.onCloseTab(tabId);
        break;
    }
  };

  const finishRename = (commit: boolean) => {
    if (editing && commit) props.onRenameTab(editing.tabId, editing.text);
    setEditing(null);
  };

  const renderTab = (tab: Tab, index: number) => {
    const isActive = tab.id === activeTabId;
    const isHovered = hovered === tab.id;
    const dragged = drag?.active && drag.tabId === tab.id;
    const offset = drag?.active
      ? dragged
        ? drag.offset
        : slideOffset(index, drag.from, drag.slot, drag.size)
      : 0;
    const name = tab.customTitle ?? tab.title;
    const look = tabLook(tabStyle, sidebar, isActive, isHovered, theme, props.activeTabBackground);
    return (
      <Tooltip key={tab.id} text={name} side={tipSide}>
        <div
          role="tab"
          tabIndex={-1}
          aria-selected={isActive}
          data-tab-id={tab.id}
          data-drag-offset={offset}
          className={`group relative flex shrink-0 cursor-default items-center gap-2 px-3 text-[12.5px] select-none ${look.className}`}
          style={{
            ...look.style,
            transform:
              offset === 0
                ? undefined
                : sidebar
                  ? `translateY(${offset}px)`
                  : `translateX(${offset}px)`,
            transition:
              dragged || steadyTabs
                ? 'none'
                : drag?.active
                  ? 'transform 180ms ease'
                  : 'background-color 200ms, width 200ms, color 200ms',
            zIndex: dragged ? 30 : isActive ? 2 : 1,
            boxShadow: dragged ? '0 6px 18px rgba(0,0,0,0.35)' : look.style.boxShadow,
          }}
          onPointerEnter={() => setHovered(tab.id)}
          onPointerLeave={() => setHovered((h) => (h === tab.id ? null : h))}
          onPointerDown={(event) => beginDrag(event, tab, index)}
          onClick={() => {
            if (swallowClick.current) {
              swallowClick.current = false;
              return;
            }
            props.onSelectTab(tab.id);
          }}
          onAuxClick={(event) => {
            if (event.button === 1) {
              event.preventDefault();
              props.onCloseTab(tab.id);
            }
          }}
          onContextMenu={(event) => {
            event.preventDefault();
            setMenu({ tabId: tab.id, x: event.clientX, y: event.clientY });
          }}
        >
          {tabStyle === 'browser' && isActive && !sidebar && <BrowserTabFlares theme={theme} />}
          {tab.kind === 'editor' ? (
            <FileIcon className="size-[13px] shrink-0" style={{ opacity: isActive ? 0.7 : 0.4 }} />
          ) : (
            <TerminalIcon
              className="size-[13px] shrink-0"
              style={{ opacity: isActive ? 0.7 : 0.4 }}
            />
          )}
          {tab.needsAttention ? (
            <Tooltip text="An agent here is waiting for you" side={tipSide}>
              <span
                className="size-1.5 shrink-0 rounded-full"
                style={{ background: '#f5a623', boxShadow: '0 0 0 2px rgba(245,166,35,0.2)' }}
              />
            </Tooltip>
          ) : tab.agentWorking ? (
            <Tooltip text="An agent here is working" side={tipSide}>
              <span
                className="size-1.5 shrink-0 rounded-full"
                style={{ border: '1.5px solid rgba(245,166,35,0.55)' }}
              />
            </Tooltip>
          ) : null}
          {editing?.tabId === tab.id ? (
            <input
              autoFocus
              aria-label="Tab name"
              className="min-w-0 flex-1 rounded bg-black/30 px-1 text-[12.5px] outline-none"
              style={{ maxWidth: 140, color: 'inherit' }}
              value={editing.text}
              onPointerDown={(event) => event.stopPropagation()}
              onClick={(event) => event.stopPropagation()}
              onChange={(event) => setEditing({ tabId: tab.id, text: event.target.value })}
              onBlur={() => finishRename(true)}
              onKeyDown={(event) => {
                event.stopPropagation();
                if (event.key === 'Enter') finishRename(true);
                else if (event.key === 'Escape') finishRename(false);
              }}
            />
          ) : (
            <span
              data-testid="tab-label"
              className={`min-w-0 flex-1 truncate ${tab.hasActivity && !steadyTabs ? 'tab-activity' : ''}`}
              style={{ paddingRight: isHovered ? 40 : 0 }}
            >
              {name}
            </span>
          )}
          <span
            className="absolute right-2 flex items-center gap-0.5"
            style={{ visibility: isHovered ? 'visible' : 'hidden' }}
          >
            <Tooltip text="Tab options" side={tipSide}>
              <button
                type="button"
                aria-label="Tab options"
                className="rounded p-0.5 opacity-60 hover:bg-white/10 hover:opacity-100"
                onPointerDown={(event) => event.stopPropagation()}
                onClick={(event) => {
                  event.stopPropagation();
                  const r = event.currentTarget.getBoundingClientRect();
                  setMenu({ tabId: tab.id, x: r.right, y: r.bottom });
                }}
              >
                <EllipsisIcon className="size-3.5" />
              </button>
            </Tooltip>
            <Tooltip text={tabs.length === 1 ? 'Close window' : 'Close tab'} side={tipSide}>
              <button
                type="button"
                aria-label={tabs.length === 1 ? 'Close window' : 'Close tab'}
                className="rounded p-0.5 opacity-50 hover:bg-white/10 hover:opacity-100"
                onPointerDown={(event) => event.stopPropagation()}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onCloseTab(tab.id);
                }}
              >
                <XIcon className="size-3.5" />
              </button>
            </Tooltip>
          </span>
        </div>
      </Tooltip>
    );
  };

  const newTabButton = (
    <Tooltip text={`New Tab (${labels.newTab})`} side={sidebar ? 'top' : 'bottom'}>
      <button
        type="button"
        aria-label="New Tab"
        data-testid="new-tab"
        className="flex size-7 shrink-0 items-center justify-center rounded-md opacity-60 hover:bg-white/10 hover:opacity-100"
        onClick={props.onNewTab}
      >
        <PlusIcon className="size-4" />
      </button>
    </Tooltip>
  );

  const toolList = [...(props.tools ?? [])];
  if (props.onToggleOrchestration !== undefined) {
    const button = orchestrationToolButton(props.onToggleOrchestration, {
      active: props.orchestrationActive === true,
      unread: props.orchestrationUnread === true,
    });
    const settingsAt = toolList.findIndex((tool) => tool.id === 'settings');
    toolList.splice(settingsAt < 0 ? toolList.length : settingsAt, 0, button);
  }
  const tools = toolList.map((tool) => (
    <Tooltip key={tool.id} text={tool.tooltip} side={sidebar ? 'top' : 'bottom'}>
      <button
        type="button"
        aria-label={tool.tooltip}
        className="relative flex size-8 items-center justify-center rounded-md transition-opacity hover:opacity-90"
        style={{
          opacity: tool.active ? 0.9 : 0.4,
          background: tool.active ? 'rgba(255,255,255,0.08)' : undefined,
        }}
        onClick={tool.onClick}
      >
        {tool.icon}
        {tool.badge !== undefined && (
          <span
            role="img"
            aria-label={tool.badge}
            className="absolute top-1 right-1 size-2 rounded-full"
            style={{ background: '#f59e0b' }}
          />
        )}
      </button>
    </Tooltip>
  ));

  const menuTab = menu && tabs.find((t) => t.id === menu.tabId);
  const menuView = menu && menuTab && (
    <TabMenu
      tab={menuTab}
      x={menu.x}
      y={menu.y}
      background={theme.titleBar}
      foreground={theme.titleBarText}
      onChoose={(choice) => chooseFromMenu(menu.tabId, choice)}
      onClose={() => setMenu(null)}
    />
  );

  if (sidebar) {
    const width = liveWidth ?? clampSidebarWidth(props.sidebarWidth);
    return (
      <nav
        aria-label="Tabs"
        data-testid="tab-bar"
        className="relative flex h-full shrink-0 flex-col"
        style={{ width, color: theme.titleBarText }}
        onPointerDown={startWindowDrag}
      >
        <div className="flex shrink-0 items-center" style={{ height: mac ? 52 : 40 }}>
          {mac && <div style={{ width: 78 }} />}
        </div>
        <div
          ref={listRef}
          role="tablist"
          aria-orientation="vertical"
          data-no-window-drag
          className="flex min-h-0 flex-1 flex-col overflow-y-auto px-1.5 [scrollbar-width:none]"
          style={{ gap: tabGap }}
        >
          {tabs.map(renderTab)}
        </div>
        <div className="flex shrink-0 items-center gap-1 border-t border-white/10 px-1.5 py-1.5">
          {newTabButton}
          <div className="flex-1" />
          {tools}
        </div>
        <SidebarHandle
          width={width}
          onLive={setLiveWidth}
          onCommit={(w) => {
            setLiveWidth(null);
            if (w !== clampSidebarWidth(props.sidebarWidth)) props.onSidebarWidthChange(w);
          }}
        />
        {menuView}
      </nav>
    );
  }

  return (
    <nav
      aria-label="Tabs"
      data-testid="tab-bar"
      className="relative flex h-10 shrink-0 items-end"
      style={{ color: theme.titleBarText }}
      onPointerDown={startWindowDrag}
    >
      <div className="shrink-0" style={{ width: mac ? 78 : 8 }} />
      <div className="relative flex min-w-0 items-end self-stretch">
        <div
          ref={listRef}
          role="tablist"
          data-no-window-drag
          className="flex h-full min-w-0 items-end overflow-x-auto [scrollbar-width:none]"
          style={{
            gap: tabStyle === 'classic' ? 0 : tabGap,
            paddingLeft: 10,
            paddingTop: 5,
            paddingRight: tabStyle === 'browser' ? browserTabFlare : 0,
          }}
          onScroll={() => {
            setHovered(null);
            updateEnd();
          }}
        >
          {tabs.map(renderTab)}
        </div>
        {/* The strip's edges fade into the bar: always at the left, at the right while tabs lie
            beyond the visible end. Drawn over the strip, so scrolling stays cheap. */}
        <div
          className="pointer-events-none absolute top-0 bottom-0 left-0 w-3.5"
          style={{ background: `linear-gradient(to right, ${props.barColor}, transparent)` }}
        />
        {!atEnd && (
          <div
            className="pointer-events-none absolute top-0 right-0 bottom-0 w-7"
            style={{ background: `linear-gradient(to left, ${props.barColor}, transparent)` }}
          />
        )}
      </div>
      <div className="flex h-full shrink-0 items-center pl-1">{newTabButton}</div>
      <div className="h-full min-w-10 flex-1" data-testid="window-drag-area" />
      <div className="flex h-full shrink-0 items-center gap-1 pr-3">{tools}</div>
      {menuView}
    </nav>
  );
}

/** The box the tab bar takes, left empty: held for the bar while the panes are drawn first. */
export function TabBarSpace(props: Pick<TabBarProps, 'tabBarPosition' | 'sidebarWidth'>) {
  return props.tabBarPosition === 'left' ? (
    <div
      className="h-full shrink-0"
      data-testid="tab-bar-space"
      style={{ width: clampSidebarWidth(props.sidebarWidth) }}
    />
  ) : (
    <div className="h-10 shrink-0" data-testid="tab-bar-space" />
  );
}

function SidebarHandle({
  width,
  onLive,
  onCommit,
}: {
  width: number;
  onLive(width: number): void;
  onCommit(width: number): void;
}) {
  return (
    <Tooltip text="Drag to resize sidebar" side="right">
      <div
        data-no-window-drag
        data-testid="sidebar-handle"
        className="absolute top-0 bottom-0 z-10 cursor-col-resize"
        style={{ right: -10, width: 8 }}
        onDoubleClick={() => onCommit(sidebarDefaultWidth)}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.preventDefault();
          event.stopPropagation();
          const startX = event.clientX;
          const body = document.body.style;
          const saved = { cursor: body.cursor, userSelect: body.userSelect };
          body.cursor = 'col-resize';
          body.userSelect = 'none';
          let current = width;
          const move = (e: PointerEvent) => {
            current = clampSidebarWidth(width + e.clientX - startX);
            onLive(current);
          };
          const up = () => {
            window.removeEventListener('pointermove', move);
            window.removeEventListener('pointerup', up);
            body.cursor = saved.cursor;
            body.userSelect = saved.userSelect;
            onCommit(current);
          };
          window.addEventListener('pointermove', move);
          window.addEventListener('pointerup', up);
        }}
      />
    </Tooltip>
  );
}

/** The curves joining the active browser-style tab to the bar at its two bottom corners. */
function BrowserTabFlares({ theme }: { theme: ThemeRecord }) {
  const line = alpha(theme.foreground, '16');
  const fill = alpha(theme.background, '80');
  const flare = (side: 'left' | 'right') => (
    <svg
      width="8"
      height="8"
      viewBox="0 0 8 8"
      className="pointer-events-none absolute bottom-0"
      style={{ [side]: -8, transform: side === 'right' ? 'scaleX(-1)' : undefined }}
    >
      <path d="M8 0 A7 7 0 0 1 1 7 L1 8 L8 8 Z" fill={fill} />
      <path d="M8 0 A7 7 0 0 1 1 7.5" fill="none" stroke={line} strokeWidth="1" />
    </svg>
  );
  return (
    <>
      {flare('left')}
      {flare('right')}
    </>
  );
}

function tabLook(
  style: TabStyle,
  sidebar: boolean,
  isActive: boolean,
  isHovered: boolean,
  theme: ThemeRecord,
  activeBackground: string | undefined,
): { className: string; style: React.CSSProperties } {
  const inactiveText = alpha(theme.titleBarText, '99');
  const tabBackground = activeBackground ?? alpha(theme.background, '4D');
  if (sidebar) {
    const rounding = style === 'pill' ? 'rounded-full' : style === 'browser' ? 'rounded-md' : '';
    return {
      className: `h-8 w-full ${rounding}`,
      style: {
        background: isActive
          ? 'rgba(255,255,255,0.1)'
          : isHovered
            ? 'rgba(255,255,255,0.06)'
            : 'transparent',
        color: isActive ? theme.titleBarText : inactiveText,
      },
    };
  }
  const width = isActive ? 220 : 150;
  if (style === 'pill') {
    return {
      className: 'mb-[3px] h-7 rounded-full',
      style: {
        width,
        background: isActive
          ? alpha(theme.titleBarText, '1A')
          : isHovered
            ? 'rgba(255,255,255,0.06)'
            : 'rgba(0,0,0,0.18)',
        color: isActive ? theme.titleBarText : inactiveText,
      },
    };
  }
  if (style === 'classic') {
    return {
      className: 'h-[31px] border-x border-b border-black/20',
      style: {
        width,
        background: isActive ? tabBackground : alpha(theme.tabHover, isHovered ? '8C' : '66'),
        color: isActive ? theme.foreground : inactiveText,
        boxShadow: isActive ? `0 1px 0 ${tabBackground}` : undefined,
      },
    };
  }
  return {
    className: 'h-8 rounded-t-[10px]',
    style: {
      width,
      background: isActive
        ? tabBackground
        : isHovered
          ? alpha(theme.tabHover, '80')
          : theme.titleBar,
      color: isActive ? theme.foreground : inactiveText,
      boxShadow: isActive ? `inset 0 1px 0 ${alpha(theme.foreground, '16')}` : undefined,
    },
  };
}
