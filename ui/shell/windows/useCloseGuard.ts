// The window's close check: while the shell is mounted the native side hands every close request
// of this window (its close button, a page asking to close) to the page. The close goes ahead
// when the shell itself decided it (`closeConfirmed`), else the shell's own check runs, which
// asks only when a tab of the current workspace runs a command or holds unsaved work.
import { useEffect, useRef, type MutableRefObject } from 'react';
import { listen } from '../../bridge/events';
import { destroyWindow } from '../../bridge/shellCommands';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';

export const CLOSE_REQUESTED_EVENT = 'pendra://close-requested';

/** Decides one close request: the flag is taken (cleared) when set. */
export function closeRequestOutcome(confirmed: MutableRefObject<boolean>): 'close' | 'check' {
  if (!confirmed.current) return 'check';
  confirmed.current = false;
  return 'close';
}

export function useCloseGuard(
  confirmed: MutableRefObject<boolean>,
  requestCloseWindow: () => void,
): void {
  const check = useRef(requestCloseWindow);
  useEffect(() => {
    check.current = requestCloseWindow;
  });
  useEffect(
    () =>
      listen(CLOSE_REQUESTED_EVENT, () => {
        if (closeRequestOutcome(confirmed) === 'check') return check.current();
        destroyWindow().catch((error: unknown) =>
          logDiagnostic('error', 'shell', 'Closing the window failed', error),
        );
      }),
    [confirmed],
  );
}
