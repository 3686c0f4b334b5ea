// The main window: its settings, and one terminal pane filling it. The workspace of tabs and
// split panes takes this place later; until then a shell that ends leaves the pane with its
// end banner, from which a new shell starts in the same place or the window closes.
import { useEffect, useMemo, useState } from 'react';
import {
  moveSettingsApiKeyToKeyFile,
  subscribeKeychainApiKeyBroadcast,
} from '../settings/apiKeyPresence';
import {
  loadSettings,
  reloadConfigFile,
  subscribeSettingsBroadcast,
} from '../settings/settingsStore';
import { resolveTheme } from '../settings/themes';
import { useSettings } from '../settings/useSettings';
import type { PtyExit } from '../terminal/pane/PtyOutputClient';
import { ShellExitBanner } from '../terminal/pane/ShellExitBanner';
import { TerminalPane } from '../terminal/pane/TerminalPane';
import { hasNativeBridge } from '../bridge/native';
import { closeWindow } from '../bridge/shellCommands';
import { logDiagnostic } from '../common/diagnostics/logDiagnostic';
import { installWindowFocusTracking } from '../common/lib/windowFocus';

export function App() {
  const [loaded, setLoaded] = useState(false);
  const settings = useSettings();
  const theme = useMemo(
    () => resolveTheme(String(settings.theme), settings.customTheme),
    [settings.theme, settings.customTheme],
  );
  // A restart mounts a new pane (and so a new session) in the same place.
  const [generation, setGeneration] = useState(0);
  const [exit, setExit] = useState<PtyExit | null>(null);

  useEffect(() => {
    installWindowFocusTracking();
    let live = true;
    loadSettings()
      .catch((error: unknown) =>
        logDiagnostic('error', 'settings', 'Loading settings failed', error),
      )
      .finally(() => {
        if (live) setLoaded(true);
      })
      .then(() => moveSettingsApiKeyToKeyFile())
      .catch((error: unknown) => logDiagnostic('warn', 'settings', 'AI key check failed', error));
    const stopKeyBroadcast = subscribeKeychainApiKeyBroadcast();
    const stopBroadcast = subscribeSettingsBroadcast();
    const onFocus = () => void reloadConfigFile();
    window.addEventListener('focus', onFocus);
    return () => {
      live = false;
      stopKeyBroadcast();
      stopBroadcast();
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  useEffect(() => {
    document.documentElement.style.background = theme.background;
  }, [theme.background]);

  if (!hasNativeBridge()) {
    return (
      <main className="flex h-full items-center justify-center bg-neutral-950 text-sm text-neutral-400">
        pendra&apos;s terminal runs inside the pendra application.
      </main>
    );
  }

  return (
    <main className="relative h-full overflow-hidden" style={{ background: theme.background }}>
      {loaded && (
        <TerminalPane
          key={generation}
          paneId={`main-${generation}`}
          settings={settings}
          theme={theme}
          isActive={exit === null}
          onTitleChange={(title) => {
            document.title = title === '' ? 'pendra' : title;
          }}
          onExit={setExit}
        />
      )}
      {exit && (
        <ShellExitBanner
          theme={theme}
          info={exit}
          onRestart={() => {
            setExit(null);
            setGeneration((value) => value + 1);
          }}
          onClose={() => {
            closeWindow().catch((error: unknown) =>
              logDiagnostic('error', 'shell', 'Closing the window failed', error),
            );
          }}
        />
      )}
    </main>
  );
}
