// The tool buttons the workspace shell puts at the tab bar's end: search and settings, with the
// tooltips of the bar's fixed shortcut texts.
import { Bot, Search, Settings } from 'lucide-react';
import type { ToolButton } from './TabBar';
import { isMacPlatform, shortcutLabels } from './shortcutLabels';

export interface ShellToolActions {
  toggleSearch(): void;
  openSettings(): void;
}

/** What the orchestration button shows: its tab is shown; agents have news for the user. */
export interface OrchestrationToolState {
  active: boolean;
  unread: boolean;
}

export function shellToolButtons(
  actions: ShellToolActions,
  mac: boolean = isMacPlatform(),
): ToolButton[] {
  const labels = shortcutLabels(mac);
  return [
    {
      id: 'search',
      icon: <Search className="size-4" />,
      tooltip: `Search (${labels.search})`,
      onClick: actions.toggleSearch,
    },
    {
      id: 'settings',
      icon: <Settings className="size-4" />,
      tooltip: `Settings (${labels.settings})`,
      onClick: actions.openSettings,
    },
  ];
}

/** The orchestration button; it goes before the settings button. */
export function orchestrationToolButton(
  toggle: () => void,
  state: OrchestrationToolState,
  mac: boolean = isMacPlatform(),
): ToolButton {
  return {
    id: 'orchestration',
    icon: <Bot className="size-4" />,
    tooltip: `Agent Orchestration (${shortcutLabels(mac).orchestration})`,
    active: state.active,
    ...(state.unread && !state.active ? { badge: 'Unread agent activity' } : {}),
    onClick: toggle,
  };
}
