// Around every window's whole interface: a render that throws shows a card that says so and
// offers a reload, instead of leaving the window blank, and leaves a crash entry in the
// diagnostics ring (and so in the application log).
import { TriangleAlert, RotateCw } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { recordCrash } from './diagnostics/diagnostics';
import { Button } from './ui/Button';

export const RENDER_FAILURE_SCOPE = 'react.render';
export const RENDER_FAILURE_MESSAGE = 'Unhandled render error in the interface';
const FALLBACK_MESSAGE = 'pendra hit an unexpected error.';

interface Props {
  children?: ReactNode;
  /** Reloads the page; tests hand in their own. */
  reload?: () => void;
}

interface State {
  message: string | null;
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return FALLBACK_MESSAGE;
}

export class AppErrorBoundary extends Component<Props, State> {
  override state: State = { message: null };

  static getDerivedStateFromError(error: unknown): State {
    return { message: messageOf(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const stack = error instanceof Error ? error.stack || error.message : String(error);
    recordCrash(
      RENDER_FAILURE_SCOPE,
      RENDER_FAILURE_MESSAGE,
      `${stack}\n\n${info.componentStack ?? ''}`.trim(),
    );
  }

  override render(): ReactNode {
    if (this.state.message === null) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="flex h-screen w-screen items-center justify-center bg-background p-6 text-foreground">
        <div
          role="alert"
          className="flex max-w-lg flex-col gap-4 rounded-lg border border-border bg-muted/40 p-6 shadow-lg"
        >
          <div className="flex items-center gap-3">
            <TriangleAlert className="size-6 text-destructive" aria-hidden />
            <h1 className="text-lg font-semibold">pendra ran into a problem</h1>
          </div>
          <p className="text-sm text-muted-foreground">
            The app stayed in a safe fallback state instead of leaving a blank window.
          </p>
          <pre className="max-h-40 overflow-auto whitespace-pre-wrap rounded-md border border-border bg-background p-3 text-xs">
            {this.state.message}
          </pre>
          <div>
            <Button onClick={reload}>
              <RotateCw aria-hidden />
              Reload pendra
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">
            A local diagnostic entry was saved for troubleshooting.
          </p>
        </div>
      </div>
    );
  }
}
