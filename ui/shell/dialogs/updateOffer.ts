// The update offer every window's shell makes once, when it becomes ready.
import type { UpdateCheck, UpdateInstall } from '../../bridge/records';

export interface UpdateOfferState {
  /** The check's answer, while there is an offer to show. */
  readonly offer: UpdateCheck | undefined;
  readonly checking: boolean;
  readonly installing: boolean;
  readonly error: string;
}

export const NO_UPDATE_OFFER: UpdateOfferState = {
  offer: undefined,
  checking: false,
  installing: false,
  error: '',
};

export interface UpdateOfferDependencies {
  online(): boolean;
  checkForUpdates(): Promise<UpdateCheck>;
  installUpdate(): Promise<UpdateInstall>;
  restartApp(): Promise<unknown>;
  warn(message: string, detail: unknown): void;
}

/** The start-up check: an offer only when an update is available with a version. */
export async function startupUpdateCheck(
  deps: UpdateOfferDependencies,
  set: (change: (state: UpdateOfferState) => UpdateOfferState) => void,
): Promise<void> {
  if (!deps.online()) {
    set((s) => ({ ...s, checking: false }));
    return;
  }
  set((s) => ({ ...s, checking: true }));
  try {
    const answer = await deps.checkForUpdates();
    if (answer.available && typeof answer.version === 'string' && answer.version !== '')
      set((s) => ({ ...s, offer: answer }));
  } catch (error) {
    deps.warn('Startup update check failed:', error);
  } finally {
    set((s) => ({ ...s, checking: false }));
  }
}

/** "Update and Restart": install, then restart; a refusal or failure shows its text. */
export async function installOfferedUpdate(
  deps: UpdateOfferDependencies,
  set: (change: (state: UpdateOfferState) => UpdateOfferState) => void,
): Promise<void> {
  set((s) => ({ ...s, installing: true, error: '' }));
  try {
    const answer = await deps.installUpdate();
    if (!answer.installed) {
      set((s) => ({ ...s, installing: false, error: answer.message }));
      return;
    }
    await deps.restartApp();
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    set((s) => ({ ...s, installing: false, error: message || 'Failed to install update.' }));
  }
}
