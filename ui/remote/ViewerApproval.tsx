// The question about a new viewer, which the settings window's Remote Access panel asks and the
// main window asks as well, so the user sees it wherever they are. Kept apart from the panel,
// which loads with the settings view only.
import { useSyncExternalStore } from 'react';
import { Button } from '../common/ui/Button';
import {
  answerRemoteViewer,
  getRemoteAccessState,
  subscribeRemoteAccess,
  type RemoteAccessState,
} from './remoteAccess';
import type { RelaySession } from './relayHostSession';

export function useRemoteAccessState(): RemoteAccessState {
  return useSyncExternalStore(
    (onChange) => subscribeRemoteAccess(() => onChange()),
    getRemoteAccessState,
  );
}

/** The question about a viewer that asks to come in: its code, Allow and Deny. */
export function ViewerApprovalPrompt({ session }: { session: RelaySession | null }) {
  if (session === null || session.viewerApproval !== 'pending' || session.viewerCode === '')
    return null;
  const code = session.viewerCode;
  return (
    <div
      className="flex flex-col gap-2 rounded-md border border-yellow-500/50 bg-yellow-500/10 p-3 text-sm"
      data-testid="remote-viewer-approval"
      role="alertdialog"
      aria-label="A remote viewer asks to connect"
    >
      <p>A remote viewer asks to connect. Allow it only if the viewer shows the same code:</p>
      <p className="font-mono text-2xl tracking-widest" data-testid="remote-viewer-code">
        {code}
      </p>
      <p className="text-xs text-muted-foreground">
        Until you allow it, the viewer sees nothing and nothing it sends reaches your terminal.
      </p>
      <div className="flex gap-2">
        <Button
          size="sm"
          data-testid="remote-viewer-allow"
          onClick={() => answerRemoteViewer(code, true)}
        >
          Allow
        </Button>
        <Button
          size="sm"
          variant="outline"
          data-testid="remote-viewer-deny"
          onClick={() => answerRemoteViewer(code, false)}
        >
          Deny
        </Button>
      </div>
    </div>
  );
}

/** The main window's copy of the question, over the workspace. */
export function ViewerApprovalBanner() {
  const { session } = useRemoteAccessState();
  if (session?.viewerApproval !== 'pending') return null;
  return (
    <div className="fixed top-12 right-4 z-50 w-80 rounded-md bg-background shadow-lg">
      <ViewerApprovalPrompt session={session} />
    </div>
  );
}
