// Small controls of the settings window: a section with its label, a switch row and a row of
// a label and its control.
import { ChevronDown } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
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

/** A label on the left and its control on the right. */
export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4" data-row={label}>
      <span className="shrink-0 text-sm">{label}</span>
      <div className="flex min-w-0 items-center justify-end gap-2">{children}</div>
    </div>
  );
}

/** A row of preset buttons; the one whose value matches looks pressed. */
export function PresetButtons<V>({
  label,
  presets,
  matches = (value, setting) => value === setting,
  setting,
  onPick,
}: {
  label: string;
  presets: readonly (readonly [string, V])[];
  matches?: (value: V, setting: V) => boolean;
  setting: V;
  onPick(value: V): void;
}) {
  return (
    <div role="group" aria-label={label} className="flex gap-1">
      {presets.map(([text, value]) => {
        const selected = matches(value, setting);
        return (
          <button
            key={text}
            type="button"
            aria-pressed={selected}
            onClick={() => onPick(value)}
            className={cn(
              'rounded-md border px-2.5 py-1 text-xs',
              selected ? 'border-primary bg-primary/15' : 'border-border hover:bg-muted',
            )}
          >
            {text}
          </button>
        );
      })}
    </div>
  );
}

/** A range slider with its value shown after it. */
export function Slider({
  label,
  min,
  max,
  step,
  value,
  shown,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  shown: string;
  onChange(value: number): void;
}) {
  return (
    <>
      <input
        type="range"
        aria-label={label}
        className="w-40"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      <span className="w-20 text-right text-xs tabular-nums">{shown}</span>
    </>
  );
}

/**
 * A drop-down list drawn by the page: the toolkit's own list ignores the page's colours and
 * showed light text on a light box in the dark theme.
 *
 * The list is not held to `value` on every render: React puts a held list back to its `value`
 * whenever it commits the element, and a render already under way (a model list arriving, a
 * save from another window) can commit while a choice's change event is on its way, before the
 * handler reads the list, which then hands over the old entry and the choice is lost. The list
 * is set from `value` when that changes, and after each choice, to show what the choice led to
 * (a refused choice goes back).
 */
export function Select({
  label,
  value,
  onChange,
  children,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  children: ReactNode;
}) {
  const list = useRef<HTMLSelectElement>(null);
  // The value the list was last set to; null asks for it to be set at the next commit.
  const shown = useRef<string | null>(null);
  const [, setChoices] = useState(0);
  useLayoutEffect(() => {
    const element = list.current;
    if (element === null || shown.current === value) return;
    element.value = value;
    // An entry whose option is not there yet is set again once it is.
    shown.current = element.value === value ? value : null;
  });
  return (
    <span className="relative inline-flex">
      <select
        ref={list}
        aria-label={label}
        className="h-8 w-56 appearance-none rounded-md border border-input bg-background pr-7 pl-2 text-sm text-foreground"
        defaultValue={value}
        onChange={(event) => {
          shown.current = null;
          onChange(event.target.value);
          setChoices((count) => count + 1);
        }}
      >
        {children}
      </select>
      <ChevronDown className="pointer-events-none absolute top-2 right-2 size-4 opacity-60" />
    </span>
  );
}
