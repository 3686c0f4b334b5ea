// The tool buttons the workspace shell puts at the tab bar's end: the summary, the AI assistant, search,
// agent orchestration and settings, with the tooltips of the bar's fixed shortcut texts.
import { Bot, Search, Settings, Sparkles, WandSparkles } from 'lucide-react';
import type { ToolButton } from './TabBar';
import { isMacPlatform, shortcutLabels } from './shortcutLabels';

export interface ShellToolActions {
  /** The AI button appears only when this is given. */
  toggleAiPanel?(): void;
  aiPanelOpen?: boolean;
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
  const ai: ToolButton[] = actions.toggleAiPanel
    ? [{ ...aiToolButton(actions.aiPanelOpen === true, mac), onClick: actions.toggleAiPanel }]
    : [];
  return [
    ...ai,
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

/** The AI assistant's button without its action (the shell adds it). */
export function aiToolButton(
  aiPanelOpen: boolean,
  mac: boolean = isMacPlatform(),
): Omit<ToolButton, 'onClick'> {
  return {
    id: 'ai',
    icon: <Sparkles className="size-4" />,
    tooltip: `AI Assistant (${shortcutLabels(mac).ai})`,
    active: aiPanelOpen,
  };
}

/** The summary overlay's button without its action; the top strip names its shortcut short. */
export function summaryToolButton(
  summaryOpen: boolean,
  topStrip: boolean,
  mac: boolean = isMacPlatform(),
): Omit<ToolButton, 'onClick'> {
  const labels = shortcutLabels(mac);
  return {
    id: 'summarize',
    icon: <WandSparkles className="size-4" />,
    tooltip: `Summarize last output (${topStrip ? labels.summarizeShort : labels.summarize})`,
    active: summaryOpen,
  };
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
