// The window-sharing block of the Remote Access panel, shown while a viewer is connected: the
// auto-share choice, the current shares with Retry and Stop, and the on-screen windows to share.
import { Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useId, useState } from 'react';
import type { PreviewWindow } from '../bridge/records';
import { Button } from '../common/ui/Button';
import { Checkbox } from '../common/ui/Checkbox';
import { Label } from '../common/ui/Label';
import { Tooltip } from '../common/ui/Tooltip';
import { cn } from '../common/lib/cn';
import {
  devPreviewCapabilities,
  listDevWindows,
  setAutoShare,
  startWindowShare,
  stopWindowShare,
} from './remoteAccess';
import type { RemoteAccessState } from './remoteControlHub';
import { RETRY_REASON, type PreviewShare } from './windowShares';

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : String(error);
}

function shareLine(share: PreviewShare): string {
  if (share.status === 'starting') return 'Starting capture…';
  if (share.status === 'sharing') return `Sharing ${share.preview.owner} read-only`;
  return share.error;
}

type FoundWindows =
  { available: boolean; detail: string; windows: PreviewWindow[] } | { error: string };

/** Asks for the capabilities and, when capture exists, the windows. */
async function findWindows(): Promise<FoundWindows> {
  try {
    const capabilities = await devPreviewCapabilities();
    return {
      available: capabilities.nativeWindowCapture,
      detail: capabilities.detail,
      windows: capabilities.nativeWindowCapture ? await listDevWindows() : [],
    };
  } catch (failure) {
    return { error: messageOf(failure) };
  }
}

export function WindowSharingBlock({ state }: { state: RemoteAccessState }) {
  const [capture, setCapture] = useState<{ known: boolean; available: boolean; detail: string }>({
    known: false,
    available: true,
    detail: '',
  });
  const [windows, setWindows] = useState<PreviewWindow[]>([]);
  // The block asks for the windows as soon as it appears.
  const [refreshing, setRefreshing] = useState(true);
  const [error, setError] = useState('');
  const checkboxId = useId();

  const apply = useCallback((found: FoundWindows) => {
    if ('error' in found) setError(found.error);
    else {
      setCapture({ known: true, available: found.available, detail: found.detail });
      setWindows(found.windows);
    }
    setRefreshing(false);
  }, []);

  // Once when the block appears, which is when the viewer is connected.
  useEffect(() => {
    let shown = true;
    void findWindows().then((found) => {
      if (shown) apply(found);
    });
    return () => {
      shown = false;
    };
  }, [apply]);

  const refresh = () => {
    setRefreshing(true);
    setError('');
    void findWindows().then(apply);
  };

  const share = (source: PreviewWindow) => {
    setError('');
    startWindowShare(source).catch((failure: unknown) => setError(messageOf(failure)));
  };
  const retry = (source: PreviewWindow) => {
    stopWindowShare(source.id, RETRY_REASON);
    startWindowShare(source).catch((failure: unknown) => setError(messageOf(failure)));
  };
  const missing = capture.known && !capture.available;
  const shared = new Set(state.previews.map((s) => s.source.id));

  return (
    <div
      className="flex flex-col gap-2 rounded-md border border-border p-3"
      data-testid="window-sharing"
    >
      <div className="flex items-start justify-between gap-2">
        <div>
          <p className="font-medium">Share a dev window</p>
          <p className="text-xs text-muted-foreground">
            Read-only preview. Works with browser canvas/WebGL and native windows.
          </p>
        </div>
        <Tooltip text="Refresh windows">
          <Button
            size="icon-sm"
            variant="ghost"
            aria-label="Refresh windows"
            disabled={refreshing}
            onClick={refresh}
          >
            <RefreshCw className={cn('size-3.5', refreshing && 'animate-spin')} />
          </Button>
        </Tooltip>
      </div>
      <div className="flex flex-col gap-0.5">
        <div className="flex items-center gap-2">
          <Checkbox
            id={checkboxId}
            checked={state.autoShareDevWindows}
            disabled={missing}
            onCheckedChange={(checked) => setAutoShare(checked === true)}
          />
          <Label htmlFor={checkboxId}>Auto-share Pendra dev windows</Label>
        </div>
        <p className="text-xs text-muted-foreground">
          Automatically adds newly opened windows from this terminal&apos;s process tree as remote
          preview tabs.
        </p>
      </div>
      {state.previews.map((s) => (
        <div
          key={s.source.id}
          className="flex items-center justify-between gap-2 rounded-md bg-muted/50 p-2"
          data-testid="window-share"
        >
          <div className="min-w-0">
            <p className="truncate">{s.preview.title}</p>
            <p
              className={cn(
                'truncate text-xs',
                s.status === 'error' ? 'text-destructive' : 'text-muted-foreground',
              )}
            >
              {shareLine(s)}
            </p>
          </div>
          <div className="flex shrink-0 gap-1">
            {s.status === 'error' && (
              <Button size="sm" variant="outline" onClick={() => retry(s.source)}>
                Retry
              </Button>
            )}
            <Button size="sm" variant="outline" onClick={() => stopWindowShare(s.source.id)}>
              Stop
            </Button>
          </div>
        </div>
      ))}
      {missing ? (
        <p className="text-muted-foreground">{capture.detail}</p>
      ) : (
        <div className="flex max-h-56 flex-col gap-1 overflow-y-auto">
          {windows.map((w) => {
            const isShared = shared.has(w.id);
            return (
              <button
                key={w.id}
                type="button"
                disabled={isShared}
                className="flex items-center justify-between gap-2 rounded-md p-2 text-left hover:bg-muted disabled:opacity-60"
                data-testid="dev-window"
                onClick={() => share(w)}
              >
                <span className="min-w-0">
                  <span className="block truncate">{w.title !== '' ? w.title : w.owner}</span>
                  <span className="block truncate text-xs text-muted-foreground">
                    {w.owner} · {w.width}×{w.height}
                    {w.launchedByPendra && ' · Pendra dev process'}
                  </span>
                </span>
                <span className="shrink-0 text-xs">{isShared ? 'Sharing' : 'Share'}</span>
              </button>
            );
          })}
          {windows.length === 0 && !refreshing && (
            <p className="text-muted-foreground">No on-screen application windows found.</p>
          )}
          {refreshing && windows.length === 0 && (
            <Loader2 className="size-4 animate-spin self-center text-muted-foreground" />
          )}
        </div>
      )}
      {error !== '' && <p className="text-destructive">{error}</p>}
    </div>
  );
}
