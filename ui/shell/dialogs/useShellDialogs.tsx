// The shell's own dialogs: the update offer made once at start-up, quick settings (also
// offered to remote viewers) and the welcome guide. The shell calls the hook once, binds
// `openQuickSettings` to its action and draws `element`.
import { lazy, Suspense, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/commands';
import type { DescribedDialogSpec, DialogValues } from '../../common/dialogs/describedDialogSpec';
import {
  listenForWelcomeGuide,
  markOnboardingComplete,
  onboardingPending,
} from '../../common/onboarding/onboardingFlag';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import { afterFirstFrames, firstFrames } from '../../terminal/pane/firstFrames';
import { updateSettings } from '../../settings/settingsStore';
import type { ThemeRecord } from '../../settings/themes';
import { checkForUpdates, installUpdate } from '../../settings/updates';
import { UpdateOfferDialog } from '../components/UpdateOfferDialog';
import {
  changedDialogValues,
  quickSettingsSpec,
  sanitizeQuickSettings,
} from '../model/quickSettings';
import {
  installOfferedUpdate,
  NO_UPDATE_OFFER,
  startupUpdateCheck,
  type UpdateOfferDependencies,
  type UpdateOfferState,
} from './updateOffer';
import { useRemoteDialogMirror } from './useRemoteDialogMirror';

const DescribedDialog = lazy(() =>
  import('../components/QuickSettingsDialog').then((m) => ({ default: m.DescribedDialog })),
);
const OnboardingModal = lazy(() =>
  import('../components/OnboardingModal').then((m) => ({ default: m.OnboardingModal })),
);

/** The longest the welcome guide of a first start waits for the first terminal frames. */
const GUIDE_WAIT_MS = 2000;

const storage = () => (typeof localStorage === 'undefined' ? undefined : localStorage);

const updateDependencies: UpdateOfferDependencies = {
  online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  checkForUpdates,
  installUpdate,
  restartApp: () => invoke('restart_app'),
  warn: (message, detail) => console.warn(message, detail),
};

export interface ShellDialogsInput {
  /** The settings have loaded (the start-up checks wait for it). */
  ready: boolean;
  settings: SettingsDocument;
  theme: ThemeRecord;
  focusActiveTerminal(): void;
}

export interface ShellDialogs {
  openQuickSettings(): void;
  applyQuickSettings(actionId: string, values: Readonly<Record<string, unknown>>): void;
  element: ReactNode;
}

export function useShellDialogs({
  ready,
  settings,
  theme,
  focusActiveTerminal,
}: ShellDialogsInput): ShellDialogs {
  // ---- quick settings ----
  const [quickOpen, setQuickOpen] = useState(false);
  const quickSpec = useMemo(
    () =>
      quickSettingsSpec({
        theme: settings.theme,
        fontSize: settings.fontSize,
        cursorStyle: settings.cursorStyle,
        cursorBlink: settings.cursorBlink,
      }),
    [settings.theme, settings.fontSize, settings.cursorStyle, settings.cursorBlink],
  );
  const applyQuickSettings = useCallback(
    (actionId: string, values: Readonly<Record<string, unknown>>) => {
      setQuickOpen(false);
      if (actionId !== 'apply') return;
      const patch = sanitizeQuickSettings(values);
      if (Object.keys(patch).length > 0) updateSettings(patch);
    },
    [],
  );
  const openQuickSettings = useCallback(() => setQuickOpen(true), []);
  // The viewer's copy follows the settings while the dialog is open and is withdrawn when it
  // closes; an Apply from it writes only what the viewer changed.
  useRemoteDialogMirror(quickOpen ? quickSpec : undefined, (answer, offered: DescribedDialogSpec) =>
    applyQuickSettings(answer.action, changedDialogValues(offered, answer.values)),
  );
  const [quickLoaded, setQuickLoaded] = useState(false);
  if (quickOpen && !quickLoaded) setQuickLoaded(true);

  // ---- welcome guide ----
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  // Once, when the settings have loaded: the guide opens until it has been closed once. It
  // opens over the terminal once the panes shown at start have drawn their first frame (or
  // after GUIDE_WAIT_MS at the latest), in a task of its own: its code's loading, its render
  // and its first paint, run beside the renderers' set-up, held the first prompt back and the
  // page's thread for over 100 ms.
  useEffect(() => {
    if (!ready || !onboardingPending(storage)) return undefined;
    let opening: number | undefined;
    const stopWaiting = afterFirstFrames(firstFrames, GUIDE_WAIT_MS, () => {
      opening = window.setTimeout(() => setOnboardingOpen(true), 0);
    });
    return () => {
      stopWaiting();
      window.clearTimeout(opening);
    };
  }, [ready]);
  useEffect(() => listenForWelcomeGuide(() => setOnboardingOpen(true)), []);
  const [onboardingLoaded, setOnboardingLoaded] = useState(false);
  if (onboardingOpen && !onboardingLoaded) setOnboardingLoaded(true);
  const closeOnboarding = useCallback(() => {
    markOnboardingComplete(storage);
    setOnboardingOpen(false);
    focusActiveTerminal();
  }, [focusActiveTerminal]);

  // ---- update offer ----
  const [update, setUpdate] = useState<UpdateOfferState>(NO_UPDATE_OFFER);
  useEffect(() => {
    if (!ready) return undefined;
    let live = true;
    void startupUpdateCheck(updateDependencies, (change) => {
      if (live) setUpdate(change);
    });
    return () => {
      live = false;
    };
  }, [ready]);

  const element = (
    <>
      <UpdateOfferDialog
        state={update}
        onDismiss={() => setUpdate((s) => ({ ...s, offer: undefined, error: '' }))}
        onInstall={() => void installOfferedUpdate(updateDependencies, setUpdate)}
      />
      <Suspense fallback={null}>
        {quickLoaded && (
          <DescribedDialog
            open={quickOpen}
            desc={quickSpec}
            onSubmit={(actionId: string, values: DialogValues) =>
              applyQuickSettings(actionId, values)
            }
            onOpenChange={(open: boolean) => {
              setQuickOpen(open);
              if (!open) focusActiveTerminal();
            }}
          />
        )}
        {onboardingLoaded && (
          <OnboardingModal
            open={onboardingOpen}
            settings={settings}
            theme={theme}
            onClose={closeOnboarding}
            onOpenSettings={() => {
              // A failure is not reported; the guide closes all the same.
              Promise.resolve()
                .then(() => invoke('open_settings_window'))
                .catch(() => {});
            }}
          />
        )}
      </Suspense>
    </>
  );

  return { openQuickSettings, applyQuickSettings, element };
}
