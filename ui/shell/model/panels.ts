// The open or closed state of a window's panels and dialogs that actions toggle: the AI
// panel, the search and summary overlays, quick settings and the session summary. Records
// are replaced, never changed in place.

export interface PanelState {
  readonly aiPanelOpen: boolean;
  readonly searchOpen: boolean;
  readonly summaryOpen: boolean;
  /** Goes up each time the summary opens, so a fresh overlay (and summary) is made. */
  readonly summaryKey: number;
  readonly quickSettingsOpen: boolean;
  /** The tab whose session summary is shown, if any. */
  readonly sessionSummaryTabId: string | undefined;
}

export const closedPanels: PanelState = {
  aiPanelOpen: false,
  searchOpen: false,
  summaryOpen: false,
  summaryKey: 0,
  quickSettingsOpen: false,
  sessionSummaryTabId: undefined,
};

export const toggleAiPanel = (p: PanelState): PanelState => ({ ...p, aiPanelOpen: !p.aiPanelOpen });

export const toggleSearch = (p: PanelState): PanelState => ({ ...p, searchOpen: !p.searchOpen });

export const toggleSummary = (p: PanelState): PanelState =>
  p.summaryOpen
    ? { ...p, summaryOpen: false }
    : { ...p, summaryOpen: true, summaryKey: p.summaryKey + 1 };

export const openQuickSettings = (p: PanelState): PanelState => ({ ...p, quickSettingsOpen: true });

export const showSessionSummary = (p: PanelState, tabId: string): PanelState => ({
  ...p,
  sessionSummaryTabId: tabId,
});
