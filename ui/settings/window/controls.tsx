// Small controls of the settings window: a section with its label, a switch row and a row of
// a label and its control.
import type { ReactNode } from 'react';
import { cn } from '../../common/lib/cn';

/** Sent on the document when the settings window is closed with its own close button. */
export const SETTINGS_FLUSH_EVENT = 'pendra-settings-flush';

export function Section({ label, children }: { label: string; children: ReactNode }) {
  return (
    <section
      className="flex flex-col gap-3 border-b border-border py-5 last:border-b-0"
      data-section={label}
    >
      <h3 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">
        {label}
      </h3>
      {children}
    </section>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  disabled,
}: {
  checked: boolean;
  onChange(next: boolean): void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cn(
        'relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors disabled:opacity-50',
        checked ? 'bg-primary' : 'bg-input',
      )}
    >
      <span
        className={cn(
          'inline-block size-4 rounded-full bg-background shadow transition-transform',
          checked ? 'translate-x-4.5' : 'translate-x-0.5',
        )}
      />
    </button>
  );
}

export function SwitchRow({
  title,
  line,
  checked,
  onChange,
}: {
  title: ReactNode;
  line?: ReactNode;
  checked: boolean;
  onChange(next: boolean): void;
}) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="flex flex-col gap-0.5">
        <span className="text-sm">{title}</span>
        {line !== undefined && <span className="text-xs text-muted-foreground">{line}</span>}
      </div>
      <Switch
        checked={checked}
        onChange={onChange}
        label={typeof title === 'string' ? title : ''}
      />
    </div>
  );
}

export const Code = ({ children }: { children: ReactNode }) => (
  <code className="rounded bg-muted px-1 font-mono text-[0.85em]">{children}</code>
);

/** Saves a text as a file through the page's download. */
export function downloadText(name: string, text: string, type = 'application/json'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
