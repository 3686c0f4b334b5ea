// Tells a new user once that agent programs are installed and where to run them in parallel.
// It stays away once any agent workspace exists or once it was dismissed.
import { useEffect, useState } from 'react';
import type { AgentWorkspace } from '../../bridge/records';
import { refreshWorkspaces, subscribeWorkspaces } from '../agentStore';
import { detectAgentRuntimes, type RuntimeAvailability } from './agentRuntimes';
import type { LauncherTheme } from './AgentLauncher';

export const BANNER_DISMISSED_KEY = 'pendra-agent-banner-dismissed-v1';

export interface AgentDiscoveryBannerProps {
  theme: LauncherTheme;
  onOpen(): void;
  mac?: boolean;
}

function wasDismissed(): boolean {
  try {
    return window.localStorage.getItem(BANNER_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

export function AgentDiscoveryBanner(props: AgentDiscoveryBannerProps) {
  const [dismissed, setDismissed] = useState(wasDismissed);
  if (dismissed) return null;
  return <BannerCard {...props} onDismiss={() => setDismissed(true)} />;
}

function BannerCard({
  theme,
  onOpen,
  mac,
  onDismiss,
}: AgentDiscoveryBannerProps & { onDismiss(): void }) {
  const [workspaces, setWorkspaces] = useState<AgentWorkspace[]>([]);
  const [probed, setProbed] = useState<RuntimeAvailability[] | null>(null);

  useEffect(() => {
    let current = true;
    const stop = subscribeWorkspaces(setWorkspaces);
    refreshWorkspaces().catch(() => {});
    detectAgentRuntimes().then(
      (list) => current && setProbed(list),
      () => current && setProbed([]),
    );
    return () => {
      current = false;
      stop();
    };
  }, []);

  const available = (probed ?? []).filter((entry) => entry.available);
  if (workspaces.length > 0 || probed === null || available.length === 0) return null;

  const dismiss = () => {
    try {
      window.localStorage.setItem(BANNER_DISMISSED_KEY, '1');
    } catch {
      // Hidden for this session at least.
    }
    onDismiss();
  };
  const found =
    available.length === 1 ? available[0]?.runtime.label : `${available.length} agent runtimes`;

  return (
    <div
      role="region"
      aria-label="Try parallel AI agents"
      className="fixed right-[18px] bottom-[18px] z-40 flex max-w-[360px] flex-col gap-2 rounded-lg border border-white/10 p-3 text-xs shadow-xl"
      style={{ background: theme.background, color: theme.foreground }}
    >
      <div className="flex items-center gap-2">
        <span aria-hidden className="size-2 rounded-full" style={{ background: theme.green }} />
        <span className="flex-1 text-sm font-semibold">Try parallel AI agents</span>
        <button type="button" aria-label="Dismiss" onClick={dismiss}>
          ×
        </button>
      </div>
      <p className="opacity-80">
        {found} detected on PATH. pendra can spawn them in parallel git worktrees, watch them work,
        then merge or discard from a single view.
      </p>
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="rounded px-2 py-1 font-medium"
          style={{ background: theme.brightYellow, color: theme.background }}
          onClick={() => {
            dismiss();
            onOpen();
          }}
        >
          Open orchestration
        </button>
        <span className="opacity-60">or press {mac === true ? '⌘⇧O' : 'Ctrl+Shift+O'}</span>
      </div>
    </div>
  );
}
