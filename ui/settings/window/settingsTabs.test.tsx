// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { flushSync } from 'react-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AI_MODELS } from '../aiProviders';
import type { SettingsDocument } from '../SettingsDocument';
import {
  getDefaultSettings,
  getSettings,
  onSettingsChange,
  replaceSettings,
  updateSettings,
} from '../settingsStore';
import { useSettings } from '../useSettings';
import { AiToolsTab, type AiToolsServices } from './AiToolsTab';
import { ApiKeyField, type ApiKeyStore } from './ApiKeyField';
import { GraphicsTab } from './GraphicsTab';

// Outside the application saving fails; the store says so on the console.
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  replaceSettings({ ...getDefaultSettings() } as Record<string, unknown>);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// The tabs re-render with the store's document, as the settings window does.
function Live({ tab }: { tab: (settings: SettingsDocument) => React.ReactNode }) {
  const settings = useSettings();
  return <>{tab(settings)}</>;
}

const pressed = (group: string) =>
  [...screen.getByRole('group', { name: group }).querySelectorAll('[aria-pressed="true"]')].map(
    (b) => b.textContent,
  );

describe('Graphics tab', () => {
  it.each([
    [0, ['Off']],
    [0.225, ['Subtle']],
    [0.395, ['Strong']],
    [0.3, []],
  ])('pane dimming %d shows %j as selected', (dim, shown) => {
    updateSettings({ inactivePaneDim: dim });
    render(<Live tab={(s) => <GraphicsTab settings={s} />} />);
    expect(pressed('Pane dimming')).toEqual(shown);
  });

  it('writes each control at once, the opacity as a fraction', () => {
    render(<Live tab={(s) => <GraphicsTab settings={s} />} />);
    fireEvent.click(screen.getByRole('button', { name: 'Strong' }));
    fireEvent.click(screen.getByRole('button', { name: 'Underline' }));
    fireEvent.click(screen.getByRole('button', { name: 'Left' }));
    fireEvent.change(screen.getByLabelText('Opacity'), { target: { value: '85' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Steady' }));
    expect(getSettings()).toMatchObject({
      inactivePaneDim: 0.4,
      cursorStyle: 'underline',
      tabBarPosition: 'left',
      opacity: 0.85,
      steadyTabs: true,
    });
    expect(screen.getByText('85%')).toBeTruthy();
    expect(pressed('Tab bar position')).toEqual(['Left']);
  });
});

function renderAiTools(models: string[] | Promise<string[]> = []) {
  const services: AiToolsServices = {
    listLocalModels: vi.fn(() => Promise.resolve(models)),
    keyStore: { read: () => Promise.resolve(null), store: () => Promise.resolve() },
  };
  render(<Live tab={(s) => <AiToolsTab settings={s} services={services} />} />);
  return services;
}

describe('AI Tools tab', () => {
  it('a new service writes its first model in the same change', () => {
    const seen: Array<Pick<SettingsDocument, 'aiProvider' | 'aiModel'>> = [];
    renderAiTools();
    const stop = onSettingsChange((s) =>
      seen.push({ aiProvider: s.aiProvider, aiModel: s.aiModel }),
    );
    fireEvent.change(screen.getByLabelText('Service'), { target: { value: 'openai' } });
    stop();
    expect(seen).toEqual([{ aiProvider: 'openai', aiModel: AI_MODELS.openai[0]?.id }]);
    expect((screen.getByLabelText('Model') as HTMLSelectElement).value).toBe('gpt-4o');
  });

  it('while local-only is on a cloud service cannot be chosen and cloud context is locked', () => {
    updateSettings({ localAiOnly: true, aiProvider: 'ollama', aiModel: 'llama3.2' });
    renderAiTools(['llama3.2']);
    fireEvent.change(screen.getByLabelText('Service'), { target: { value: 'openai' } });
    expect(getSettings().aiProvider).toBe('ollama');
    expect((screen.getByLabelText('Service') as HTMLSelectElement).value).toBe('ollama');
    expect(
      (screen.getByRole('switch', { name: 'Cloud Context' }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  // On a loaded machine a render that was waiting (the local models arriving, a save from the
  // other window) can be committed after the list has changed and before its change handler
  // reads it; here an unrelated setting is committed at that moment.
  it.each([
    ['Service', 'openai', { aiProvider: 'openai', aiModel: 'gpt-4o' }],
    ['Model', 'qwen2:1.5b', { aiProvider: 'ollama', aiModel: 'qwen2:1.5b' }],
  ])(
    'a render committed while the %s choice is on its way does not undo it',
    async (label, value, chosen) => {
      updateSettings({ aiProvider: 'ollama', aiModel: 'llama3.2' });
      renderAiTools(['llama3.2', 'qwen2:1.5b']);
      await screen.findByRole('option', { name: 'qwen2:1.5b' });
      const commitWaitingRender = () => flushSync(() => updateSettings({ aiContextLines: 60 }));
      window.addEventListener('change', commitWaitingRender, true);
      try {
        fireEvent.change(screen.getByLabelText(label), { target: { value } });
      } finally {
        window.removeEventListener('change', commitWaitingRender, true);
      }
      expect(getSettings()).toMatchObject({ ...chosen, aiContextLines: 60 });
      expect((screen.getByLabelText(label) as HTMLSelectElement).value).toBe(value);
    },
  );

  it('a local model the server no longer has is replaced by its first one', async () => {
    updateSettings({ aiProvider: 'ollama', aiModel: 'gone:7b' });
    const services = renderAiTools(['qwen2:1.5b', 'llama3.2']);
    await waitFor(() => expect(getSettings().aiModel).toBe('qwen2:1.5b'));
    expect(services.listLocalModels).toHaveBeenCalledTimes(1);
    expect(screen.queryByLabelText('API Key')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh Ollama models' }));
    await waitFor(() => expect(services.listLocalModels).toHaveBeenCalledTimes(2));
  });

  it('with no local server the model list says so', async () => {
    updateSettings({ aiProvider: 'ollama', aiModel: '' });
    renderAiTools([]);
    await waitFor(() =>
      expect(
        (screen.getByRole('button', { name: 'Refresh Ollama models' }) as HTMLButtonElement)
          .disabled,
      ).toBe(false),
    );
    expect(screen.getByRole('option', { name: 'No models found' })).toBeTruthy();
    expect(getSettings().aiModel).toBe('');
  });

  it('turning local-only on moves to the local server and a model it has', async () => {
    renderAiTools(['llama3.2']);
    fireEvent.click(screen.getByRole('switch', { name: 'Local-only' }));
    expect(getSettings()).toMatchObject({ localAiOnly: true, aiProvider: 'ollama' });
    await waitFor(() => expect(getSettings().aiModel).toBe('llama3.2'));
    fireEvent.click(screen.getByRole('switch', { name: 'Local-only' }));
    expect(getSettings()).toMatchObject({ localAiOnly: false, aiProvider: 'ollama' });
  });

  it('the project id row is there only for the service that needs one', () => {
    renderAiTools();
    expect(screen.queryByLabelText('Project ID')).toBeNull();
    act(() => updateSettings({ aiProvider: 'granite' }));
    fireEvent.change(screen.getByLabelText('Project ID'), { target: { value: 'p-1' } });
    expect(getSettings().aiProjectId).toBe('p-1');
    expect(screen.getByTestId('ai-credentials-note').textContent).toContain(
      'IBM Granite also needs a watsonx project ID.',
    );
  });
});

/** A key file whose writes take a while and can be told to fail. */
function slowKeyFile(initial: string | null) {
  let held = initial;
  let inFlight = 0;
  const events: string[] = [];
  const store: ApiKeyStore & { held(): string | null; events: string[] } = {
    read: () => Promise.resolve(held),
    async store(text) {
      inFlight += 1;
      events.push(`start ${text}${inFlight > 1 ? ' (parallel)' : ''}`);
      await new Promise((r) => setTimeout(r, 5));
      inFlight -= 1;
      if (text === 'bad') throw new Error('key file not writable');
      held = text;
      events.push(`end ${text}`);
    },
    held: () => held,
    events,
  };
  return store;
}

describe('ApiKeyField', () => {
  const sealedSettings = { aiApiKey: '', apiKeyInKeychain: true, aiProvider: 'anthropic' as const };

  it('shows the sealed key once read, and stores typed text in order, one write at a time', async () => {
    const keyFile = slowKeyFile('sk-old');
    render(<ApiKeyField settings={sealedSettings} keyStore={keyFile} write={vi.fn()} />);
    const field = screen.getByTestId('api-key-field') as HTMLInputElement;
    expect(field.placeholder).toBe('Loading...');
    await waitFor(() => expect(field.value).toBe('sk-old'));
    expect(field.type).toBe('password');
    for (const text of ['s', 'sk', 'sk-', 'sk-n', 'sk-ne', 'sk-new'])
      fireEvent.change(field, { target: { value: text } });
    await waitFor(() => expect(keyFile.held()).toBe('sk-new'));
    expect(keyFile.events.filter((e) => e.startsWith('start'))).toEqual(
      ['s', 'sk', 'sk-', 'sk-n', 'sk-ne', 'sk-new'].map((t) => `start ${t}`),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Show key' }));
    expect(field.type).toBe('text');
  });

  it('a failed write is logged and the next change is stored', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const keyFile = slowKeyFile(null);
    render(<ApiKeyField settings={sealedSettings} keyStore={keyFile} write={vi.fn()} />);
    const field = screen.getByTestId('api-key-field') as HTMLInputElement;
    await waitFor(() => expect(field.placeholder).toBe('sk-ant-...'));
    fireEvent.change(field, { target: { value: 'bad' } });
    fireEvent.change(field, { target: { value: 'good' } });
    await waitFor(() => expect(keyFile.held()).toBe('good'));
    expect(error).toHaveBeenCalledWith('Failed to save API key:', expect.any(Error));
  });

  it('text typed before the key file answers is kept', async () => {
    let answer!: (key: string) => void;
    const keyStore: ApiKeyStore = {
      read: () => new Promise((resolve) => (answer = resolve)),
      store: vi.fn(() => Promise.resolve()),
    };
    render(<ApiKeyField settings={sealedSettings} keyStore={keyStore} write={vi.fn()} />);
    const field = screen.getByTestId('api-key-field') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'typed' } });
    await act(async () => answer('from-file'));
    expect(field.value).toBe('typed');
    await waitFor(() => expect(keyStore.store).toHaveBeenCalledWith('typed'));
  });

  it('with sealing off the key is the setting, written on every change', () => {
    const write = vi.fn();
    const keyStore: ApiKeyStore = { read: vi.fn(), store: vi.fn() };
    render(
      <ApiKeyField
        settings={{ aiApiKey: 'sk-plain', apiKeyInKeychain: false, aiProvider: 'openai' }}
        keyStore={keyStore}
        write={write}
      />,
    );
    const field = screen.getByTestId('api-key-field') as HTMLInputElement;
    expect(field.value).toBe('sk-plain');
    fireEvent.change(field, { target: { value: 'sk-plain2' } });
    expect(write).toHaveBeenCalledWith({ aiApiKey: 'sk-plain2' });
    expect(keyStore.read).not.toHaveBeenCalled();
    expect(keyStore.store).not.toHaveBeenCalled();
  });
});
