// The agents' part of the shell: the agent event stream and the unread flag for the tab bar,
// the launcher dialog, the orchestration view shown in the "Agents" tab and the banner that
// tells a new user of the agent programs found, and the questions asked when an agent command
// is typed in a terminal.
import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { ensureAgentEventStream, subscribeUnreadWorkspaces } from '../agents/agentStore';
import { logDiagnostic } from '../common/diagnostics/logDiagnostic';
import type { SettingsDocument, SettingsPatch } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import { isMacPlatform } from './components/shortcutLabels';
import { useAgentCommandPrompts } from './dialogs/useAgentCommandPrompts';

// The launcher, the view and the banner are modules of their own, loaded when first shown.
const AgentLauncher = lazy(() =>
  import('../agents/launcher/AgentLauncher').then((m) => ({ default: m.AgentLauncher })),
);
const OrchestrationView = lazy(() =>
  import('../agents/orchestration/OrchestrationView').then((m) => ({
    default: m.OrchestrationView,
  })),
);
const AgentDiscoveryBanner = lazy(() =>
  import('../agents/launcher/AgentDiscoveryBanner').then((m) => ({
    default: m.AgentDiscoveryBanner,
  })),
);

export interface AgentViewsOptions {
  theme: ThemeRecord;
  appearance: 'dark' | 'light';
  /** The folder the active terminal pane reports, proposed to the launcher. */
  activeFolder(): string | undefined;
  showOrchestration(): void;
  showTerminal(): void;
  openTerminalAt(folder: string): void;
  settings(): SettingsDocument;
  updateSettings(patch: SettingsPatch): void;
  /** The pane's shell writer, when it has one. */
  writer(paneId: string): ((bytes: Uint8Array) => void) | undefined;
  /** The pane's live folder, else its stored one, else its tab's. */
  paneFolder(paneId: string): string | undefined;
}

export function useAgentViews(options: AgentViewsOptions) {
  const { theme, appearance, activeFolder, showOrchestration, showTerminal, openTerminalAt } =
    options;
  const [unread, setUnread] = useState(false);
  const [launcher, setLauncher] = useState<{ open: boolean; folder?: string }>({ open: false });
  const [launcherLoaded, setLauncherLoaded] = useState(false);
  if (launcher.open && !launcherLoaded) setLauncherLoaded(true);

  useEffect(() => {
    // Every window follows its agents' output and exits from the start, so statuses, unread
    // marks and notifications hold even before the view is opened.
    ensureAgentEventStream().catch((error: unknown) =>
      logDiagnostic('warn', 'agents', 'Listening to agent events failed', error),
    );
    return subscribeUnreadWorkspaces((ids) => setUnread(ids.size > 0));
  }, []);

  const openLauncher = useCallback(() => {
    setLauncher({ open: true, folder: activeFolder() });
  }, [activeFolder]);
  const closeLauncher = useCallback(() => setLauncher({ open: false }), []);
  const prompts = useAgentCommandPrompts({
    settings: options.settings,
    updateSettings: options.updateSettings,
    writer: options.writer,
    paneFolder: options.paneFolder,
    openLauncherAt: (folder) => setLauncher({ open: true, folder }),
  });

  const launched = useCallback(() => {
    setLauncher({ open: false });
    showOrchestration();
  }, [showOrchestration]);

  const launcherElement = (
    <>
      {prompts.promptsElement}
      {launcherLoaded && (
        <Suspense fallback={null}>
          <AgentLauncher
            open={launcher.open}
            theme={theme}
            defaultCwd={launcher.folder ?? null}
            mac={isMacPlatform()}
            onClose={closeLauncher}
            onLaunched={launched}
          />
        </Suspense>
      )}
    </>
  );

  const orchestrationElement = (
    <div className="absolute inset-0 z-10">
      <Suspense fallback={null}>
        <OrchestrationView
          appearance={appearance}
          onExit={showTerminal}
          onLaunchAgent={openLauncher}
          onOpenWorktree={openTerminalAt}
        />
      </Suspense>
    </div>
  );

  const bannerElement = (
    <Suspense fallback={null}>
      <AgentDiscoveryBanner theme={theme} mac={isMacPlatform()} onOpen={showOrchestration} />
    </Suspense>
  );

  return {
    unread,
    openLauncher,
    launcherElement,
    orchestrationElement,
    bannerElement,
    handleAgentCommand: prompts.handleAgentCommand,
  };
}
