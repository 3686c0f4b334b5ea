// Whether the welcome guide has been closed once. The flag lives in browser storage, which
// every window of the application shares; the settings window asks every main window to show
// the guide again through the cross-window channel.

export const ONBOARDING_COMPLETE_KEY = 'pendra-onboarding-complete-v1';
export const ONBOARDING_CHANNEL = 'pendra-onboarding';
export const ONBOARDING_SHOW_MESSAGE = 'show';

type FlagStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** The guide opens by itself when the flag is absent or empty, or cannot be read. */
export function onboardingPending(storage: () => FlagStorage | undefined): boolean {
  try {
    const value = storage()?.getItem(ONBOARDING_COMPLETE_KEY);
    return value === null || value === undefined || value === '';
  } catch {
    return true;
  }
}

/** Written when a guide is closed; a failure is ignored (the guide then shows at the next start). */
export function markOnboardingComplete(storage: () => FlagStorage | undefined): void {
  try {
    storage()?.setItem(ONBOARDING_COMPLETE_KEY, 'true');
  } catch {
    // Storage disabled: nothing to keep.
  }
}

/** A message on the channel that asks for the guide. */
export function isOnboardingShowMessage(data: unknown): boolean {
  return data === ONBOARDING_SHOW_MESSAGE;
}

/** Clears the flag and asks every window listening on the channel to show its guide. */
export function requestWelcomeGuide(
  storage: () => FlagStorage | undefined,
  openChannel: (name: string) => Pick<BroadcastChannel, 'postMessage' | 'close'> = (name) =>
    new BroadcastChannel(name),
): void {
  try {
    storage()?.removeItem(ONBOARDING_COMPLETE_KEY);
  } catch {
    // Storage disabled: the request still reaches the open windows.
  }
  try {
    const channel = openChannel(ONBOARDING_CHANNEL);
    channel.postMessage(ONBOARDING_SHOW_MESSAGE);
    channel.close();
  } catch {
    // No channel: no window can hear it.
  }
}

/** Listens on the channel; answers the function that stops listening. */
export function listenForWelcomeGuide(
  onShow: () => void,
  openChannel: (name: string) => BroadcastChannel = (name) => new BroadcastChannel(name),
): () => void {
  let channel: BroadcastChannel;
  try {
    channel = openChannel(ONBOARDING_CHANNEL);
  } catch {
    return () => {};
  }
  channel.onmessage = (event: MessageEvent) => {
    if (isOnboardingShowMessage(event.data)) onShow();
  };
  return () => channel.close();
}
