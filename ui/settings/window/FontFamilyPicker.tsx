// The font family of the terminal: the bundled families, then the monospace families of this
// machine, searchable.
import { ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/commands';
import { IS_MAC_PLATFORM } from '../../common/keybindings/keybindings';

export const BUILT_IN_FONT_CHOICES = [
  {
    label: 'JetBrains Mono',
    value: "'JetBrains Mono', 'JetBrains Mono Variable', 'Menlo', monospace",
  },
  { label: 'Fira Code', value: "'Fira Code', 'Fira Code Variable', 'Menlo', monospace" },
  {
    label: 'Cascadia Code',
    value: "'Cascadia Code', 'Cascadia Code Variable', 'Menlo', monospace",
  },
  { label: 'SF Mono', value: "'SF Mono', ui-monospace, monospace" },
  { label: 'Menlo', value: "'Menlo', monospace" },
  { label: 'Monaco', value: "'Monaco', monospace" },
  { label: 'System Mono', value: 'ui-monospace, monospace' },
] as const;

// The families the interface ships (assets/styles.css). The others of the table are the Mac's
// own faces: elsewhere they fall back to the default font, so they are not offered there.
const SHIPPED_FONT_LABELS: readonly string[] = ['JetBrains Mono', 'Fira Code', 'Cascadia Code'];

/** The group "Bundled" of this platform. */
export function bundledFontChoices(mac: boolean = IS_MAC_PLATFORM) {
  return mac
    ? BUILT_IN_FONT_CHOICES
    : BUILT_IN_FONT_CHOICES.filter((choice) => SHIPPED_FONT_LABELS.includes(choice.label));
}

let families: Promise<string[]> | undefined;

/** The machine's monospace families, asked once per page; a failure gives none. */
export function loadMonospaceFamilies(): Promise<string[]> {
  // A command that cannot even be sent (no native side) fails like one that rejects.
  families ??= Promise.resolve()
    .then(() => invoke('list_monospace_fonts'))
    .then(
      (list) => (Array.isArray(list) ? list.filter((f) => typeof f === 'string') : []),
      () => [],
    );
  return families;
}

/** What the trigger shows for a stored font-family text. */
export function fontFamilyLabel(value: string): string {
  const builtIn = BUILT_IN_FONT_CHOICES.find((choice) => choice.value === value);
  if (builtIn) return builtIn.label;
  const quoted = /^\s*(['"])(.*?)\1/.exec(value);
  return quoted ? (quoted[2] ?? value) : value;
}

/** The stored text for a system family. */
export function systemFontValue(family: string): string {
  return `"${family.replace(/"/g, '\\"')}", ui-monospace, monospace`;
}

export function FontFamilyPicker({
  value,
  onChange,
}: {
  value: string;
  onChange(value: string): void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [system, setSystem] = useState<string[]>([]);
  const root = useRef<HTMLDivElement>(null);
  // A press anywhere outside the picker closes the list, as Escape does.
  useEffect(() => {
    if (!open) return undefined;
    const outside = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);
  useEffect(() => {
    let live = true;
    void loadMonospaceFamilies().then((list) => live && setSystem(list));
    return () => {
      live = false;
    };
  }, []);
  const needle = query.trim().toLowerCase();
  const bundled = bundledFontChoices().filter((c) => c.label.toLowerCase().includes(needle));
  const found = system.filter((f) => f.toLowerCase().includes(needle));
  const choose = (next: string) => {
    onChange(next);
    setOpen(false);
    setQuery('');
  };
  return (
    <div className="relative" ref={root}>
      <button
        type="button"
        data-testid="font-family-trigger"
        className="flex h-8 w-full items-center justify-between rounded-md border border-input px-2 text-sm"
        style={{ fontFamily: value }}
        onClick={() => setOpen((o) => !o)}
      >
        {fontFamilyLabel(value)}
        <ChevronDown className="size-4 opacity-60" />
      </button>
      {open && (
        <div
          data-testid="font-family-list"
          className="absolute z-20 mt-1 flex max-h-72 w-full flex-col rounded-md border border-border bg-background shadow-lg"
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            // Escape closes the list, not the settings window around it.
            event.stopPropagation();
            setOpen(false);
          }}
        >
          <input
            autoFocus
            className="h-8 border-b border-border bg-transparent px-2 text-sm outline-none"
            placeholder="Search fonts…"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
          <div className="overflow-y-auto py-1 text-sm">
            {bundled.length === 0 && found.length === 0 && (
              <div className="px-2 py-1 text-muted-foreground">No matching fonts.</div>
            )}
            {bundled.length > 0 && (
              <div className="px-2 py-1 text-xs text-muted-foreground">Bundled</div>
            )}
            {bundled.map((choice) => (
              <button
                type="button"
                key={choice.label}
                className="block w-full px-2 py-1 text-left hover:bg-muted"
                style={{ fontFamily: choice.value }}
                onClick={() => choose(choice.value)}
              >
                {choice.label}
              </button>
            ))}
            {found.length > 0 && (
              <div className="px-2 py-1 text-xs text-muted-foreground">System</div>
            )}
            {found.map((family) => (
              <button
                type="button"
                key={family}
                className="block w-full px-2 py-1 text-left hover:bg-muted"
                // Laid out only when scrolled into view, so hundreds of families open at once.
                style={{
                  fontFamily: systemFontValue(family),
                  contentVisibility: 'auto',
                  containIntrinsicSize: 'auto 28px',
                }}
                onClick={() => choose(systemFontValue(family))}
              >
                {family}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
