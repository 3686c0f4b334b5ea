// The fixed shortcut texts shown in the tab bar's tooltips. They name the default chords and do
// not follow the user's own keybindings.

/** The bar takes its Mac form when the platform says so. */
export function isMacPlatform(platform: string = navigator.platform): boolean {
  return platform.toUpperCase().includes('MAC');
}

export interface ShortcutLabels {
  readonly newTab: string;
  readonly summarize: string;
  readonly summarizeShort: string;
  readonly ai: string;
  readonly search: string;
  readonly orchestration: string;
  readonly settings: string;
}

export function shortcutLabels(mac: boolean): ShortcutLabels {
  return mac
    ? {
        newTab: 'Cmd+T',
        summarize: 'Cmd+Shift+S',
        summarizeShort: '⌘⇧S',
        ai: 'Cmd+I / Cmd+J',
        search: 'Cmd+F',
        orchestration: 'Cmd+Shift+O',
        settings: 'Cmd+,',
      }
    : {
        newTab: 'Ctrl+Shift+T',
        summarize: 'Ctrl+Shift+S',
        summarizeShort: 'Ctrl+Shift+S',
        ai: 'Ctrl+Shift+I / Ctrl+Shift+J',
        search: 'Ctrl+Shift+F',
        orchestration: 'Ctrl+Shift+O',
        settings: 'Ctrl+,',
      };
}
