// The one place where an action id (from a key, or from the application menu) becomes an
// effect in the window's shell.
import { isActionId } from '../../common/keybindings/keybindings';
import type { ShellOperations } from '../shellOperations';

/** Runs an action of the keybinding table; any other id does nothing. */
export function runAction(action: string, ops: ShellOperations): void {
  if (!isActionId(action)) return;
  switch (action) {
    case 'new_window':
      return ops.openNewWindow();
    case 'new_tab':
      return ops.newTab();
    case 'close_tab':
      // The active pane, or the whole tab when it has one pane.
      return ops.closeActivePane();
    case 'close_window':
      return ops.closeWindow();
    case 'reopen_tab':
      return ops.reopenClosedTab();
    case 'duplicate_tab':
      return ops.duplicateActiveTab();
    case 'split_vertical':
      return ops.splitActivePane('vertical');
    case 'split_horizontal':
      return ops.splitActivePane('horizontal');
    case 'focus_pane_left':
      return ops.focusPaneInDirection('left');
    case 'focus_pane_right':
      return ops.focusPaneInDirection('right');
    case 'focus_pane_up':
      return ops.focusPaneInDirection('up');
    case 'focus_pane_down':
      return ops.focusPaneInDirection('down');
    case 'focus_next_pane':
      return ops.cyclePane(1);
    case 'focus_prev_pane':
      return ops.cyclePane(-1);
    case 'toggle_settings':
      return ops.openSettings();
    case 'toggle_ai':
      return ops.toggleAiPanel();
    case 'toggle_summary':
      return ops.toggleSummary();
    case 'session_handoff':
      return ops.showSessionSummary();
    case 'clear_screen':
      return ops.clearScreen();
    case 'search':
      return ops.toggleSearch();
    case 'next_tab':
      return ops.cycleTab(1);
    case 'prev_tab':
      return ops.cycleTab(-1);
    case 'new_workspace':
      return ops.newWorkspace();
    case 'close_workspace':
      return ops.closeCurrentWorkspace();
    case 'next_workspace':
      return ops.cycleWorkspace(1);
    case 'prev_workspace':
      return ops.cycleWorkspace(-1);
    case 'go_to_file':
      return ops.openGoToFile();
    case 'toggle_file_tree':
      return ops.toggleFileTree();
    case 'quick_settings':
      return ops.openQuickSettings();
  }
}

/** The action a `menu-action` payload names: the menu's quit closes this window only. */
export function menuActionId(payload: unknown): string | undefined {
  if (typeof payload !== 'string') return undefined;
  return payload === 'quit_app' ? 'close_window' : payload;
}
