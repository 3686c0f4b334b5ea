// The workspace shell's operations as one object: what the tab bar, the panes, remote viewers,
// keys and the application menu ask of the shell. An action id of the keybinding table maps
// onto exactly one call here (`keys/runAction.ts`).
import type { PaneSide, SplitDirection } from './model/paneTree';

export interface ShellOperations {
  newTab(): void;
  /** The active pane goes, or the whole tab when it has one pane (asking when work would be lost). */
  closeActivePane(): void;
  /** Closes the active tab (asking when work would be lost); the last tab closes the window. */
  closeActiveTab(): void;
  /** Closes the window, asking first when a tab of the current workspace runs a command. */
  closeWindow(): void;
  reopenClosedTab(): void;
  duplicateActiveTab(): void;
  splitActivePane(direction: SplitDirection): void;
  focusPaneInDirection(side: PaneSide): void;
  cyclePane(step: 1 | -1): void;
  cycleTab(step: 1 | -1): void;
  selectTab(tabId: string): void;
  newWorkspace(): void;
  /** Closes the current workspace unless it is the last, asking when work would be lost. */
  closeCurrentWorkspace(): void;
  cycleWorkspace(step: 1 | -1): void;
  selectWorkspace(workspaceId: string): void;
  /** Opens a further main window beside this one. */
  openNewWindow(): void;
  /** Shows the settings window, making it when there is none; never closes it. */
  openSettings(): void;
  toggleAiPanel(): void;
  toggleSummary(): void;
  /** Shows the session summary of the active tab. */
  showSessionSummary(): void;
  /** Clears the active terminal pane and sends its shell a form feed. */
  clearScreen(): void;
  toggleSearch(): void;
  /** Opens quick settings (theme, font size, cursor), also offered to remote viewers. */
  openQuickSettings(): void;
  toggleOrchestration(): void;
  /** Opens the agent launcher proposing the active pane's folder; provided with the launcher. */
  openAgentLauncher?(): void;
  /** Shows a file tree left of the active tab's panes, or takes the tab's file tree away. */
  toggleFileTree(): void;
  /** Opens the go-to-file dialog on the active pane's project. */
  openGoToFile(): void;
}
