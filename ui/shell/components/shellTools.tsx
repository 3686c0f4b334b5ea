// The tool buttons the workspace shell puts at the tab bar's end: search and settings, with the
// tooltips of the bar's fixed shortcut texts.
import { Search, Settings } from 'lucide-react';
import type { ToolButton } from './TabBar';
import { isMacPlatform, shortcutLabels } from './shortcutLabels';

export interface ShellToolActions {
  toggleSearch(): void;
  openSettings(): void;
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
