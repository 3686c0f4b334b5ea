// The settings window's AI Tools tab: the service and model, the key, and what the assistant
// may carry and do. Every control writes its key at once.
import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { listLocalModels } from '../../ai/localModels';
import { IS_MAC_PLATFORM } from '../../common/keybindings/keybindings';
import { cn } from '../../common/lib/cn';
import { AI_MODELS, getAiProviderLabel, requiresAiProjectId } from '../aiProviders';
import type { AiContextBudget, AiProvider, SettingsDocument } from '../SettingsDocument';
import { getSettings, updateSettings } from '../settingsStore';
import { ApiKeyField, type ApiKeyStore } from './ApiKeyField';
import { Code, Row, Section, Select, Slider, Switch } from './controls';

export const AI_SERVICES: readonly (readonly [AiProvider, string])[] = [
  ['anthropic', 'Anthropic (Claude)'],
  ['openai', 'OpenAI'],
  ['granite', 'IBM Granite'],
  ['ollama', 'Ollama (Local)'],
];
const BUDGETS: readonly (readonly [AiContextBudget, string])[] = [
  ['compact', 'Compact — ~1.2k tokens'],
  ['balanced', 'Balanced — ~2.5k tokens'],
  ['generous', 'Generous — ~6k tokens'],
];

export interface AiToolsServices {
  /** The local model server's model names; empty when it does not answer. */
  listLocalModels(): Promise<string[]>;
  keyStore?: ApiKeyStore;
}

const pageServices: AiToolsServices = {
  listLocalModels: () =>
    listLocalModels().then(
      (models) => models.map((m) => m.name),
      () => [],
    ),
};

const write = (patch: Partial<SettingsDocument>) => updateSettings(patch);

export function AiToolsTab({
  settings,
  services = pageServices,
}: {
  settings: SettingsDocument;
  services?: AiToolsServices;
}) {
  const [localModels, setLocalModels] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const local = settings.aiProvider === 'ollama';

  // Asked whenever the local server becomes the service, and on the refresh button.
  const fetchLocalModels = useCallback(() => {
    void services
      .listLocalModels()
      .catch((): string[] => [])
      .then((names) => {
        setLocalModels(names);
        setLoaded(true);
        setLoading(false);
        // A model the local server no longer has is replaced by one it has.
        const current = getSettings();
        const first = names[0];
        if (
          first !== undefined &&
          current.aiProvider === 'ollama' &&
          (current.aiModel === '' || !names.includes(current.aiModel))
        )
          write({ aiModel: first });
      });
  }, [services]);
  const [localSeen, setLocalSeen] = useState(false);
  if (localSeen !== local) {
    setLocalSeen(local);
    if (local) setLoading(true);
  }
  useEffect(() => {
    if (local) fetchLocalModels();
  }, [local, fetchLocalModels]);
  const refreshLocalModels = () => {
    setLoading(true);
    fetchLocalModels();
  };

  const chooseService = (provider: AiProvider) => {
    if (settings.localAiOnly && provider !== 'ollama') return;
    write({ aiProvider: provider, aiModel: AI_MODELS[provider][0]?.id ?? '' });
  };

  const setLocalOnly = (on: boolean) => {
    if (!on) {
      write({ localAiOnly: false });
      return;
    }
    const first = loaded ? localModels[0] : undefined;
    write({ localAiOnly: true, aiProvider: 'ollama', aiModel: first ?? settings.aiModel });
  };

  const modelChoices: readonly (readonly [string, string])[] = local
    ? localModels.map((name) => [name, name] as const)
    : AI_MODELS[settings.aiProvider].map((m) => [m.id, m.label] as const);
  const needsProjectId = !local && requiresAiProjectId(settings.aiProvider);

  return (
    <div role="tabpanel" aria-label="AI Tools">
      <Section label="Provider">
        <Row label="Service">
          <Select
            label="Service"
            value={settings.aiProvider}
            onChange={(value) => chooseService(value as AiProvider)}
          >
            {AI_SERVICES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </Select>
        </Row>
        <Row label="Model">
          <Select
            label="Model"
            value={
              modelChoices.some(([value]) => value === settings.aiModel) ? settings.aiModel : ''
            }
            onChange={(aiModel) => write({ aiModel })}
          >
            <option value="" disabled>
              {local && modelChoices.length === 0 ? 'No models found' : 'Select model'}
            </option>
            {modelChoices.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </Select>
          {local && (
            <button
              type="button"
              title="Refresh Ollama models"
              aria-label="Refresh Ollama models"
              disabled={loading}
              className="rounded p-1 hover:bg-muted disabled:opacity-50"
              onClick={refreshLocalModels}
            >
              <RefreshCw className={cn('size-4', loading && 'animate-spin')} />
            </button>
          )}
        </Row>
        {!local && (
          <Row label="API Key">
            <ApiKeyField
              settings={settings}
              {...(services.keyStore ? { keyStore: services.keyStore } : {})}
            />
          </Row>
        )}
        {needsProjectId && (
          <Row label="Project ID">
            <input
              aria-label="Project ID"
              className="h-8 w-56 rounded-md border border-input bg-transparent px-2 text-sm"
              placeholder="watsonx project ID"
              autoComplete="off"
              spellCheck={false}
              value={settings.aiProjectId}
              onChange={(event) => write({ aiProjectId: event.target.value })}
            />
          </Row>
        )}
        <Row label="Context">
          <Slider
            label="Context"
            min={10}
            max={200}
            step={10}
            value={settings.aiContextLines}
            shown={`${settings.aiContextLines} lines`}
            onChange={(aiContextLines) => write({ aiContextLines })}
          />
        </Row>
        <Row label="Local-only">
          <Switch label="Local-only" checked={settings.localAiOnly} onChange={setLocalOnly} />
        </Row>
        <Row label="Cloud Context">
          <Switch
            label="Cloud Context"
            checked={settings.allowCloudAiContext}
            disabled={settings.localAiOnly}
            onChange={(allowCloudAiContext) => write({ allowCloudAiContext })}
          />
        </Row>
        <Row label="History">
          <Slider
            label="History"
            min={25}
            max={500}
            step={25}
            value={settings.commandHistoryLimit}
            shown={`${settings.commandHistoryLimit} cmds`}
            onChange={(commandHistoryLimit) => write({ commandHistoryLimit })}
          />
        </Row>
        <Row label="Store History">
          <Switch
            label="Store History"
            checked={settings.storeCommandHistory}
            onChange={(storeCommandHistory) => write({ storeCommandHistory })}
          />
        </Row>
        <Row label="Command Help">
          <Switch
            label="Command Help"
            checked={settings.enableCommandHelp}
            onChange={(enableCommandHelp) => write({ enableCommandHelp })}
          />
        </Row>
        <Row label="AI History Search">
          <Switch
            label="AI History Search"
            checked={settings.enableAiHistorySearch}
            onChange={(enableAiHistorySearch) => write({ enableAiHistorySearch })}
          />
        </Row>
        <Row label="Context Budget">
          <Select
            label="Context Budget"
            value={settings.aiContextBudget}
            onChange={(value) => write({ aiContextBudget: value as AiContextBudget })}
          >
            {BUDGETS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </Select>
        </Row>
        <Row label="Auto Suggestions">
          <Switch
            label="Auto Suggestions"
            checked={settings.aiAutoSuggestions}
            onChange={(aiAutoSuggestions) => write({ aiAutoSuggestions })}
          />
        </Row>
        <p className="text-xs text-muted-foreground">
          The context budget is the single dial for what an AI message costs. It sizes the terminal
          excerpt, the command history, results from your context sources, and how many tools are
          offered at once. Repeated lines and progress bars are collapsed before any of it is sent,
          so a smaller budget usually loses far less than it looks like it should.
        </p>
        <p className="text-xs text-muted-foreground">
          Auto suggestions let the AI speak up on its own after a command fails in a way it can say
          something specific about — a missing command, a failing build, the same error three times.
          Suggestions are rate limited, never run anything on their own, and are skipped entirely
          while Cloud Context is off.
        </p>
        <hr className="border-border" />
        <div className="flex flex-col gap-2 rounded-lg border border-border p-3 text-xs text-muted-foreground">
          {local ? (
            <p>
              Using local AI via Ollama — no API key needed. Make sure Ollama is running and you
              have at least one model pulled (e.g. <Code>ollama pull llama3.2</Code>).
            </p>
          ) : (
            <p data-testid="ai-credentials-note">
              The AI assistant uses your {getAiProviderLabel(settings.aiProvider)} credentials for
              both the chat panel (
              {IS_MAC_PLATFORM ? 'Cmd+I / Cmd+J' : 'Ctrl+Shift+I / Ctrl+Shift+J'}) and the summary
              button.
              {requiresAiProjectId(settings.aiProvider) &&
                ' IBM Granite also needs a watsonx project ID.'}
            </p>
          )}
          <p>
            Older command history is automatically compacted to keep storage light. The newest
            entries keep fuller output excerpts; older ones retain just a smaller preview.
          </p>
          <p>
            Local-only mode keeps AI requests on Ollama. Cloud Context controls whether terminal
            output can be sent along with cloud AI requests.
          </p>
        </div>
      </Section>
    </div>
  );
}
