// The AI key's field. While sealing is on the key lives only in the sealed key file: the field
// shows what the file holds and every typed change is stored there, one write after another in
// typing order, so the file ends up holding the last text even when writes are slow.
import { Eye, EyeOff } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { pageApiKeyPresence } from '../apiKeyPresence';
import type { AiProvider, SettingsDocument } from '../SettingsDocument';
import { updateSettings } from '../settingsStore';

export interface ApiKeyStore {
  /** What the sealed key file holds (null when nothing). */
  read(): Promise<string | null>;
  /** Stores the key where the settings say, and keeps it out of the settings document. */
  store(text: string): Promise<void>;
}

const pageKeyStore = (): ApiKeyStore => ({
  read: () => pageApiKeyPresence().readKeyFile(),
  store: (text) => pageApiKeyPresence().storeAiApiKey(text),
});

const KEY_HINTS: Record<AiProvider, string> = {
  anthropic: 'sk-ant-...',
  openai: 'sk-...',
  granite: 'IBM Cloud API key...',
  ollama: '',
};

export function ApiKeyField({
  settings,
  keyStore = pageKeyStore(),
  write = (patch) => updateSettings(patch),
}: {
  settings: Pick<SettingsDocument, 'aiApiKey' | 'apiKeyInKeychain' | 'aiProvider'>;
  keyStore?: ApiKeyStore;
  write?: (patch: Partial<SettingsDocument>) => void;
}) {
  const sealed = settings.apiKeyInKeychain;
  const [shownInClear, setShownInClear] = useState(false);
  const [text, setText] = useState('');
  const [loaded, setLoaded] = useState(false);
  // A change of mode asks the key file again: the field is not loaded until it answers.
  const [modeSeen, setModeSeen] = useState(sealed);
  if (modeSeen !== sealed) {
    setModeSeen(sealed);
    setLoaded(false);
  }
  const typed = useRef(false);
  const lastHanded = useRef('');
  const chain = useRef<Promise<void>>(Promise.resolve());
  const [store] = useState(() => keyStore);
  const plainKey = useRef(settings.aiApiKey);
  useEffect(() => {
    plainKey.current = settings.aiApiKey;
  });

  useEffect(() => {
    if (!sealed) return;
    let live = true;
    typed.current = false;
    store.read().then(
      (answer) => {
        if (!live || typed.current) return;
        setText(answer ?? '');
        lastHanded.current = answer ?? '';
        setLoaded(true);
      },
      () => {
        if (!live || typed.current) return;
        setText(plainKey.current);
        setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, [sealed, store]);

  const onType = (next: string) => {
    if (!sealed) {
      write({ aiApiKey: next });
      return;
    }
    typed.current = true;
    setText(next);
    if (next === lastHanded.current) return;
    lastHanded.current = next;
    chain.current = chain.current.then(() =>
      store.store(next).catch((error: unknown) => console.error('Failed to save API key:', error)),
    );
  };

  const value = sealed ? text : settings.aiApiKey;
  const placeholder = sealed && !loaded ? 'Loading...' : KEY_HINTS[settings.aiProvider];
  return (
    <span className="flex items-center gap-1">
      <input
        type={shownInClear ? 'text' : 'password'}
        aria-label="API Key"
        data-testid="api-key-field"
        className="h-8 w-56 rounded-md border border-input bg-transparent px-2 font-mono text-xs"
        autoComplete="off"
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onType(event.target.value)}
      />
      <button
        type="button"
        aria-label={shownInClear ? 'Hide key' : 'Show key'}
        className="rounded p-1 hover:bg-muted"
        onClick={() => setShownInClear((shown) => !shown)}
      >
        {shownInClear ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
      </button>
    </span>
  );
}
