// The Remote Access panel, a section of the settings window.
import { Copy, Loader2, Lock } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '../common/ui/Button';
import { cn } from '../common/lib/cn';
import { reconnectRemoteAccess, startRemoteAccess, stopRemoteAccess } from './remoteAccess';
import type { RelaySession } from './relayHostSession';
import { remoteViewerPage, serviceOrigin } from './serviceOrigin';
import { useRemoteAccessState, ViewerApprovalPrompt } from './ViewerApproval';
import { WindowSharingBlock } from './WindowSharingBlock';

/** What the relay can and cannot see, in words that hold for what is built. */
export const RELAY_VISIBILITY_TEXT =
  'Share your active terminal session with a remote device. Terminal output, your keys and the viewer’s input travel end-to-end encrypted: the relay passes them on but cannot read them. The relay does see the session code, when a viewer joins or leaves, the terminal’s size in rows and columns, and how much data flows and when. A viewer gets in only after you allow it here.';

const STATUS_LABELS: Record<RelaySession['state'], string> = {
  connected: 'Viewer connected (encrypted)',
  'key-exchange': 'Key exchange...',
  waiting: 'Waiting for viewer...',
  reconnecting: 'Reconnecting to relay...',
  disconnected: 'Disconnected',
};

function statusDot(state: RelaySession['state']): string {
  if (state === 'connected') return 'bg-green-500 animate-pulse';
  if (state === 'disconnected') return 'bg-red-500';
  return 'bg-yellow-500 animate-pulse';
}

function secondsUntil(at: number | null): number | null {
  if (at === null) return null;
  return Math.max(0, Math.ceil((at - Date.now()) / 1000));
}

export function RemoteAccessPanel() {
  const state = useRemoteAccessState();
  const [asking, setAsking] = useState(false);
  const [, redraw] = useState(0);
  const session = state.session;
  const reconnecting = session?.state === 'reconnecting';

  useEffect(() => {
    if (!reconnecting) return undefined;
    const timer = setInterval(() => redraw((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [reconnecting]);

  if (session === null) {
    return (
      <div className="flex flex-col gap-3 text-sm" data-testid="remote-access-panel">
        <p className="text-muted-foreground">{RELAY_VISIBILITY_TEXT}</p>
        {state.error !== '' && (
          <p className="rounded-md border border-destructive/50 bg-destructive/10 p-2 text-destructive">
            {state.error}
          </p>
        )}
        {!asking ? (
          <Button className="self-start" disabled={state.starting} onClick={() => setAsking(true)}>
            Start Remote Session
          </Button>
        ) : (
          <div className="flex flex-col gap-2 rounded-md border border-border p-3">
            <p className="font-medium">Keep computer awake?</p>
            <p className="text-muted-foreground">
              Preventing idle sleep keeps the remote session available even if you walk away.
              Closing the lid will still disconnect.
            </p>
            <div className="flex gap-2">
              {[
                { label: 'Stay awake', stayAwake: true },
                { label: 'Allow sleep', stayAwake: false },
              ].map(({ label, stayAwake }) => (
                <Button
                  key={label}
                  size="sm"
                  disabled={state.starting}
                  onClick={() => void startRemoteAccess(stayAwake).then(() => setAsking(false))}
                >
                  {state.starting && <Loader2 className="size-3 animate-spin" />}
                  {label}
                </Button>
              ))}
              <Button size="sm" variant="outline" onClick={() => setAsking(false)}>
                Cancel
              </Button>
            </div>
          </div>
        )}
      </div>
    );
  }

  const retryIn = secondsUntil(session.nextRetryAt);
  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="remote-access-panel">
      <p className="text-muted-foreground">{RELAY_VISIBILITY_TEXT}</p>
      <div className="flex items-center gap-2">
        <span className={cn('inline-block size-2.5 rounded-full', statusDot(session.state))} />
        <span data-testid="remote-access-status">{STATUS_LABELS[session.state]}</span>
      </div>
      {state.resumed && (
        <p>Picked this session back up after a restart — the same code still works.</p>
      )}
      <ViewerApprovalPrompt session={session} />
      {reconnecting && (
        <div className="flex flex-col gap-2">
          <p>
            {session.lastError
              ? `Relay connection lost: ${session.lastError}`
              : 'Relay connection lost.'}{' '}
            {retryIn === null ? 'Retrying…' : `Retrying in ${retryIn}s…`}
          </p>
          <p className="text-muted-foreground">
            The session stays open while this retries — the viewer reconnects on its own once the
            relay is reachable.
          </p>
          <Button
            size="sm"
            variant="outline"
            className="self-start"
            onClick={reconnectRemoteAccess}
          >
            Retry now
          </Button>
        </div>
      )}
      {session.state === 'disconnected' && (
        <p>
          {session.lastError || 'The remote session ended.'} Stop remote access and start again to
          get a new code.
        </p>
      )}
      {(session.state === 'waiting' || reconnecting) && (
        <div className="flex flex-col gap-1">
          <p>Enter this code at {remoteViewerPage(serviceOrigin())}:</p>
          <div className="flex items-center gap-2">
            <span className="font-mono text-2xl tracking-[0.3em]" data-testid="remote-session-code">
              {session.sessionId}
            </span>
            <Button
              size="icon-sm"
              variant="ghost"
              aria-label="Copy the code"
              onClick={() => void navigator.clipboard?.writeText(session.sessionId).catch(() => {})}
            >
              <Copy className="size-3.5" />
            </Button>
          </div>
        </div>
      )}
      {session.state === 'connected' && session.viewerApproval === 'allowed' && (
        <div className="flex flex-col gap-1">
          <p className="flex items-center gap-1.5">
            <Lock className="size-3.5" /> End-to-end encrypted session active
          </p>
          {state.keepAwake && <p>Keeping computer awake</p>}
        </div>
      )}
      {session.state === 'connected' && session.viewerApproval === 'allowed' && (
        <WindowSharingBlock state={state} />
      )}
      <Button variant="destructive" className="self-start" onClick={stopRemoteAccess}>
        Stop Remote Access
      </Button>
    </div>
  );
}
