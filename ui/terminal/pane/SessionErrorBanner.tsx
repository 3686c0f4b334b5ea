// Shown while the pane's session or its renderer has failed. The pane stays mounted and output
// keeps being parsed; reloading the window is the way out offered.
import { TriangleAlertIcon } from 'lucide-react';
import type { ThemeRecord } from '../../settings/themes';

export interface SessionErrorBannerProps {
  theme: ThemeRecord;
  error: string;
}

export function SessionErrorBanner({ theme, error }: SessionErrorBannerProps) {
  return (
    <div
      role="alert"
      data-testid="terminal-error-banner"
      className="absolute right-4 bottom-4 left-4 flex items-start gap-3 rounded-lg border px-4 py-3 text-sm shadow-lg"
      style={{
        background: theme.background,
        color: theme.foreground,
        borderColor: theme.red,
      }}
    >
      <TriangleAlertIcon className="mt-0.5 size-4 shrink-0" style={{ color: theme.red }} />
      <div className="min-w-0 flex-1">
        <div className="font-medium">Terminal session unavailable</div>
        <div className="break-words opacity-90">{error}</div>
        <div className="mt-1 text-xs opacity-70">
          pendra kept the pane alive and saved a local diagnostic entry.
        </div>
      </div>
      <button
        type="button"
        className="shrink-0 rounded-md border px-2.5 py-1 text-xs"
        style={{ borderColor: theme.brightBlack }}
        onClick={() => window.location.reload()}
      >
        Reload
      </button>
    </div>
  );
}
