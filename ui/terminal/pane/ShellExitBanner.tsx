// The strip shown over a pane whose shell has ended: how it ended, and the way on (a new shell
// in the same pane, or closing the pane). The output above stays readable.
import { XIcon } from 'lucide-react';
import type { ThemeRecord } from '../../settings/themes';
import { shellExitText, type ShellExitInfo } from './shellExitText';

export interface ShellExitBannerProps {
  theme: ThemeRecord;
  info: ShellExitInfo;
  onRestart(): void;
  onClose(): void;
}

export function ShellExitBanner({ theme, info, onRestart, onClose }: ShellExitBannerProps) {
  const accent = theme.brightYellow || theme.yellow;
  const muted = theme.brightBlack || '#666';
  return (
    <div
      role="status"
      data-testid="shell-exit-banner"
      className="absolute right-3 bottom-3 left-3 flex items-center gap-3 rounded-lg border px-3 py-2 text-sm shadow-lg"
      style={{ background: theme.background, color: theme.foreground, borderColor: accent }}
    >
      <span className="size-2 shrink-0 rounded-full" style={{ background: accent }} />
      <span className="min-w-0 flex-1">
        <span data-testid="shell-exit-text">{shellExitText(info)}</span>{' '}
        <span style={{ color: muted }}>The output above is kept until you close this pane.</span>
      </span>
      <button
        type="button"
        className="shrink-0 rounded-md px-2.5 py-1 text-xs font-medium"
        style={{ background: accent, color: theme.background }}
        onClick={onRestart}
      >
        Restart shell
      </button>
      <button
        type="button"
        title="Close pane"
        aria-label="Close pane"
        className="shrink-0 rounded-md p-1 opacity-70 hover:opacity-100"
        onClick={onClose}
      >
        <XIcon className="size-4" />
      </button>
    </div>
  );
}
