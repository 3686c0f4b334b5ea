// The welcome guide: five steps on what pendra is, the window's parts, the essential shortcuts,
// the AI set-up and the look. Loaded on demand; the shell keeps it mounted and only opens and
// closes it, so a reopened guide shows the step it was closed on. At a first start it opens
// beside the terminal's own start, so a step is drawn only once it has been shown.
import * as DialogPrimitive from '@radix-ui/react-dialog';
import {
  ArrowLeft,
  ArrowRight,
  Bot,
  Keyboard,
  LayoutPanelTop,
  MousePointerClick,
  Palette,
  PanelRight,
  Settings,
  Sparkles,
  SquareTerminal,
  Type,
  X,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import {
  DEFAULT_KEYBINDINGS,
  IS_MAC_PLATFORM,
  defaultKeybindings,
  type ActionId,
} from '../../common/keybindings/keybindings';
import { formatKeybinding } from '../../common/keybindings/keybindingDisplay';
import { hasRequiredAiCredentials } from '../../settings/apiKeyPresence';
import { SEALED_STORAGE_NOTE } from '../../settings/sealedStorage';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import type { ThemeRecord } from '../../settings/themes';

export interface OnboardingModalProps {
  open: boolean;
  settings: SettingsDocument;
  theme: ThemeRecord;
  onClose(): void;
  onOpenSettings(): void;
}

export const ONBOARDING_STEP_TITLES = [
  'Welcome',
  'The layout',
  'Shortcuts',
  'AI setup',
  'Make it yours',
] as const;

/** The shortcut table: always the platform's default keys, never the user's own. */
export function onboardingShortcuts(
  mac: boolean = IS_MAC_PLATFORM,
  defaults: Readonly<Record<ActionId, string>> = DEFAULT_KEYBINDINGS,
): [string, string][] {
  const fmt = (binding: string) => formatKeybinding(binding, { symbols: mac });
  const P = mac ? 'Cmd' : 'Ctrl';
  const S = mac ? '⌘' : 'Ctrl+';
  const A = mac ? '⌘⌥' : 'Ctrl+Alt';
  return [
    ['New tab', fmt(defaults.new_tab)],
    ['Close tab / pane', fmt(defaults.close_tab)],
    ['Next tab', [fmt(defaults.next_tab), fmt(`${P}+Shift+]`), fmt(`${P}+Shift+}`)].join(' / ')],
    [
      'Previous tab',
      [fmt(defaults.prev_tab), fmt(`${P}+Shift+[`), fmt(`${P}+Shift+{`)].join(' / '),
    ],
    ['Switch tab', mac ? '⌘1–9' : 'Ctrl+1-9'],
    ['Reopen closed tab', fmt(defaults.reopen_tab)],
    ['Split vertical', fmt(defaults.split_vertical)],
    ['Split horizontal', fmt(defaults.split_horizontal)],
    ['Move between panes', `${A} + ←→↑↓`],
    ['Cycle through panes', `${fmt(defaults.focus_prev_pane)} / ${fmt(defaults.focus_next_pane)}`],
    ['Toggle AI panel', fmt(defaults.toggle_ai)],
    ['Launch AI agent', `${S}Shift+A`],
    ['Find in terminal', fmt(defaults.search)],
    ['Settings', fmt(defaults.toggle_settings)],
    ['Zoom in / out / reset', `${S}+ / ${S}- / ${S}0`],
  ];
}

/** The layout step's settings card: the gear, or the platform's default settings chord. */
export function settingsCardText(mac: boolean = IS_MAC_PLATFORM): string {
  const chord = formatKeybinding(defaultKeybindings(mac).toggle_settings, { symbols: mac });
  return `Gear icon top-right, or ${chord} — themes, fonts, AI keys, shortcuts.`;
}

const PROVIDERS = [
  {
    name: 'Anthropic',
    address: 'console.anthropic.com/settings/keys',
    steps: 'Sign in → Settings → API Keys → Create Key. Pay-as-you-go, no minimum deposit.',
  },
  {
    name: 'OpenAI',
    address: 'platform.openai.com/api-keys',
    steps: 'Sign in → API Keys → Create new secret key. Requires a billing method on file.',
  },
  {
    name: 'IBM Granite',
    address: 'cloud.ibm.com/iam/apikeys',
    steps: 'Project → Manage → IAM API key. Also needs your Project ID from the same tab.',
  },
];

/**
 * Where the AI key lives, said truthfully: sealed in a key file while sealing is on (the data
 * key is a file of the user's, not a keychain item), in the settings file while it is off.
 */
export function aiKeyStorageLine(settings: Pick<SettingsDocument, 'apiKeyInKeychain'>): string {
  return settings.apiKeyInKeychain
    ? `AI is opt-in. Your key is sealed on disk, never kept in the settings file. ${SEALED_STORAGE_NOTE}`
    : 'AI is opt-in. Key sealing is off, so your key is kept in the settings file as plain text.';
}

const alpha = (color: string, hex: string) => `${color}${hex}`;

function Card({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className="rounded-lg border border-white/10 bg-black/10 p-3">
      <div className="mb-1 flex items-center gap-2 text-sm font-medium">
        {icon}
        {title}
      </div>
      <div className="text-xs opacity-80">{children}</div>
    </div>
  );
}

const Code = ({ children }: { children: ReactNode }) => (
  <code className="rounded bg-black/20 px-1 font-mono text-[0.85em]">{children}</code>
);

export function OnboardingModal({
  open,
  settings,
  theme,
  onClose,
  onOpenSettings,
}: OnboardingModalProps) {
  const [step, setStep] = useState(0);
  // The steps shown so far, one bit each: a step is drawn from the first time it shows, so
  // opening the guide draws the first step alone.
  const [drawn, setDrawn] = useState(1);
  const go = (next: number) => {
    setStep(next);
    setDrawn((bits) => bits | (1 << next));
  };
  const dark = settings.appearance !== 'light';
  const last = ONBOARDING_STEP_TITLES.length - 1;
  const openSettings = () => {
    onOpenSettings();
    onClose();
  };
  const configured = hasRequiredAiCredentials(settings);

  const steps: ReactNode[] = [
    <div
      key="welcome"
      className="flex h-full flex-col items-center justify-center gap-3 text-center"
    >
      <div
        className="flex size-16 items-center justify-center rounded-2xl"
        style={{ background: `linear-gradient(135deg, ${theme.red}, ${theme.yellow})` }}
      >
        <SquareTerminal className="size-8 text-white" />
      </div>
      <h2 className="text-2xl font-semibold">Welcome to pendra</h2>
      <p className="max-w-md text-sm opacity-80">
        A GPU-rendered terminal with an AI panel built in. Type commands like normal — the rest is
        optional.
      </p>
      <p className="text-xs opacity-60">Here&apos;s how it works.</p>
    </div>,
    <div key="layout" className="flex flex-col gap-3">
      <p className="text-sm">Everything is reachable from the window chrome — no hidden menus.</p>
      <div className="grid grid-cols-2 gap-2">
        <Card icon={<LayoutPanelTop className="size-4" />} title="Tab bar">
          Top of the window. Drag tabs to reorder, click + for a new one.
        </Card>
        <Card icon={<MousePointerClick className="size-4" />} title="Right-click a tab">
          Rename, duplicate, split right / split down, copy contents, close.
        </Card>
        <Card icon={<PanelRight className="size-4" />} title="AI panel">
          Right edge. Toggle with the panel icon — chat, commands, errors, history.
        </Card>
        <Card icon={<Settings className="size-4" />} title="Settings">
          {settingsCardText()}
        </Card>
      </div>
    </div>,
    <div key="shortcuts" className="flex flex-col gap-2">
      <p className="text-sm">
        The essentials. All rebindable in <Code>~/.config/pendra/config</Code>.
      </p>
      <div className="grid grid-cols-2 gap-x-4 gap-y-1 text-xs" data-testid="onboarding-shortcuts">
        {onboardingShortcuts().map(([label, keys]) => (
          <div key={label} className="flex justify-between gap-2">
            <span className="opacity-80">{label}</span>
            <Code>{keys}</Code>
          </div>
        ))}
      </div>
    </div>,
    <div key="ai" className="flex flex-col gap-2 text-xs">
      <p className="text-sm">{aiKeyStorageLine(settings)}</p>
      <Card icon={<Bot className="size-4" />} title="Cloud — get an API key">
        <div className="flex flex-col gap-1">
          {PROVIDERS.map((p) => (
            <div key={p.name}>
              <span className="font-medium">{p.name}</span> <Code>{p.address}</Code>
              <div className="opacity-80">{p.steps}</div>
            </div>
          ))}
        </div>
      </Card>
      <Card icon={<Sparkles className="size-4" />} title="Local — Ollama">
        Install from <Code>ollama.com/download</Code>, run <Code>ollama pull llama3.2</Code>, then
        pick “Ollama” in Settings — nothing leaves your machine.
      </Card>
      <div className="flex items-center justify-between gap-2">
        {configured ? (
          <>
            <span>
              Currently using {settings.aiProvider} · {settings.aiModel}
            </span>
            <button type="button" className="underline" onClick={openSettings}>
              Change provider
            </button>
          </>
        ) : (
          <>
            <span>Not configured — you can set this up any time.</span>
            <button type="button" className="underline" onClick={openSettings}>
              Open Settings
            </button>
          </>
        )}
      </div>
    </div>,
    <div key="look" className="flex flex-col gap-3 text-sm">
      <p>
        You&apos;re currently on the <span style={{ color: theme.yellow }}>{settings.theme}</span>{' '}
        theme. Tweak everything from Settings.
      </p>
      <div className="flex gap-1 rounded-md p-2" style={{ background: theme.background }}>
        {(
          [
            ['bg', theme.background],
            ['fg', theme.foreground],
            ['red', theme.red],
            ['yellow', theme.yellow],
            ['green', theme.green],
            ['cyan', theme.cyan],
            ['blue', theme.blue],
            ['magenta', theme.magenta],
          ] as const
        ).map(([title, color]) => (
          <div
            key={title}
            title={title}
            className="h-6 flex-1 rounded border border-white/10"
            style={{ background: color }}
          />
        ))}
      </div>
      <div className="grid grid-cols-2 gap-2">
        <Card icon={<Palette className="size-4" />} title="Themes">
          Nine built-ins plus custom, including Pendra Light and Okabe-Ito Dark.
        </Card>
        <Card icon={<Type className="size-4" />} title="Font & cursor">
          Any monospaced font, size, cursor style.
        </Card>
      </div>
      <button type="button" className="self-start underline" onClick={openSettings}>
        Open Settings
      </button>
    </div>,
  ];

  return (
    <DialogPrimitive.Root open={open} onOpenChange={(next) => next || onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/30" />
        <DialogPrimitive.Content
          data-testid="onboarding-guide"
          className={`fixed top-1/2 left-1/2 z-50 flex -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl outline-none ${dark ? 'dark' : ''}`}
          style={{
            width: 640,
            height: 540,
            maxWidth: 'calc(100vw - 2rem)',
            maxHeight: 'calc(100vh - 2rem)',
            color: theme.foreground,
            background: `radial-gradient(circle at 15% 0%, ${alpha(theme.red, '28')}, transparent 55%), radial-gradient(circle at 85% 10%, ${alpha(theme.yellow, '18')}, transparent 50%), linear-gradient(180deg, ${theme.titleBar}, ${theme.background})`,
          }}
        >
          <div
            className="absolute inset-x-0 top-0 h-px"
            style={{
              background: `linear-gradient(90deg, transparent, ${alpha(theme.red, '55')}, ${alpha(theme.yellow, '55')}, transparent)`,
            }}
          />
          <div
            className="flex items-center gap-2 px-6 pt-5 text-xs"
            style={{ color: theme.yellow }}
          >
            <Keyboard className="size-4" />
            <span className="tracking-[0.2em] uppercase">pendra</span>
            <span>·</span>
            <DialogPrimitive.Title asChild>
              <span data-testid="onboarding-step-title">{ONBOARDING_STEP_TITLES[step]}</span>
            </DialogPrimitive.Title>
          </div>
          <DialogPrimitive.Description className="sr-only">
            Welcome guide
          </DialogPrimitive.Description>
          <button
            type="button"
            aria-label="Close"
            className="absolute top-4 right-4 rounded p-1 opacity-70 hover:opacity-100"
            onClick={onClose}
          >
            <X className="size-4" />
          </button>
          <div className="relative min-h-0 flex-1 overflow-hidden">
            <div
              className="flex h-full"
              style={{
                transform: `translateX(-${step * 100}%)`,
                transition: 'transform 420ms cubic-bezier(0.22, 1, 0.36, 1)',
              }}
            >
              {steps.map((content, index) => (
                <div
                  key={index}
                  aria-hidden={index !== step}
                  className="h-full w-full shrink-0 overflow-y-auto px-6 py-4"
                >
                  {drawn & (1 << index) ? content : null}
                </div>
              ))}
            </div>
          </div>
          <div className="flex items-center justify-between px-6 pb-5">
            <button
              type="button"
              disabled={step === 0}
              className="flex items-center gap-1 text-sm disabled:pointer-events-none disabled:opacity-30"
              onClick={() => go(Math.max(0, step - 1))}
            >
              <ArrowLeft className="size-4" />
              Back
            </button>
            <div className="flex items-center gap-1.5">
              {ONBOARDING_STEP_TITLES.map((title, index) => (
                <button
                  key={title}
                  type="button"
                  aria-label={`Go to step ${index + 1}`}
                  className="h-1.5 rounded-full transition-all"
                  style={{
                    width: index === step ? 18 : 6,
                    background: index === step ? theme.yellow : alpha(theme.foreground, '26'),
                  }}
                  onClick={() => go(index)}
                />
              ))}
            </div>
            <button
              type="button"
              className="flex items-center gap-1 rounded-md px-3 py-1.5 text-sm text-white"
              style={{ background: `linear-gradient(90deg, ${theme.red}, ${theme.yellow})` }}
              onClick={() => (step === last ? onClose() : go(step + 1))}
            >
              {step === last ? 'Get started' : 'Next'}
              <ArrowRight className="size-4" />
            </button>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
