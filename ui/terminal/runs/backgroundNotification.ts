// A desktop notification when a command finishes in a pane the user is not looking at. The page's
// Notification interface is used; WebKitGTK hands the notification to the desktop's
// notification service. Refusals and failures are silent.

import type { CommandRun } from './CommandRun';

export type NotificationPermissionState = 'granted' | 'denied' | 'default';

/** What the page's Notification interface offers, as far as this module needs it. */
export interface NotificationService {
  permission(): NotificationPermissionState;
  requestPermission(): Promise<NotificationPermissionState>;
  show(title: string, body: string): void;
}

export function backgroundCommandBody(exitCode: number | undefined): string {
  if (exitCode === undefined) return 'Background command finished.';
  if (exitCode === 0) return 'Background command completed successfully.';
  return `Background command exited with code ${exitCode}.`;
}

/** Notifies about a finished run; asks for permission first unless the prompt was dismissed. */
export async function notifyBackgroundCommand(
  service: NotificationService | null,
  run: Pick<CommandRun, 'exitCode'>,
  tabTitle: string,
  promptDismissed: boolean,
): Promise<void> {
  if (service === null) return;
  const title = tabTitle.trim() !== '' ? tabTitle : 'pendra';
  const body = backgroundCommandBody(run.exitCode);
  try {
    let permission = service.permission();
    if (permission === 'default' && !promptDismissed)
      permission = await service.requestPermission();
    if (permission === 'granted') service.show(title, body);
  } catch {
    // Notifications are a courtesy; a platform that refuses them changes nothing else.
  }
}

/** The page's Notification interface, or null where the page has none. */
export function pageNotificationService(): NotificationService | null {
  const api = (globalThis as { Notification?: typeof Notification }).Notification;
  if (api === undefined) return null;
  return {
    permission: () => api.permission,
    requestPermission: () => api.requestPermission(),
    show: (title, body) => void new api(title, { body }),
  };
}
