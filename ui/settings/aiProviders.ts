// The AI providers and the models the settings offer for each.
import type { AiProvider } from './SettingsDocument';

export interface AiModelOption {
  readonly id: string;
  readonly label: string;
}

/**
 * The models offered per provider, in the order they are listed. The local provider's models
 * are asked of the local model server at run time.
 */
export const AI_MODELS: Readonly<Record<AiProvider, readonly AiModelOption[]>> = Object.freeze({
  anthropic: [
    { id: 'claude-sonnet-4-6-20260311', label: 'Claude Sonnet 4.6' },
    { id: 'claude-opus-4-6-20260311', label: 'Claude Opus 4.6' },
    { id: 'claude-sonnet-4-20250514', label: 'Claude Sonnet 4' },
    { id: 'claude-opus-4-20250514', label: 'Claude Opus 4' },
    { id: 'claude-haiku-4-5-20251001', label: 'Claude Haiku 4.5' },
  ],
  openai: [
    { id: 'gpt-4o', label: 'GPT-4o' },
    { id: 'gpt-4o-mini', label: 'GPT-4o Mini' },
    { id: 'gpt-4.1', label: 'GPT-4.1' },
    { id: 'gpt-4.1-mini', label: 'GPT-4.1 Mini' },
    { id: 'gpt-4.1-nano', label: 'GPT-4.1 Nano' },
    { id: 'o3-mini', label: 'o3-mini' },
  ],
  granite: [
    { id: 'ibm/granite-3.3-8b-instruct', label: 'Granite 3.3 8B' },
    { id: 'ibm/granite-3.2-8b-instruct', label: 'Granite 3.2 8B' },
    { id: 'ibm/granite-3.1-8b-instruct', label: 'Granite 3.1 8B' },
    { id: 'ibm/granite-3.1-2b-instruct', label: 'Granite 3.1 2B' },
    { id: 'ibm/granite-guardian-3.1-8b', label: 'Granite Guardian 3.1 8B' },
  ],
  ollama: [],
});

const PROVIDER_LABELS: Readonly<Record<AiProvider, string>> = {
  anthropic: 'Anthropic',
  openai: 'OpenAI',
  granite: 'IBM Granite',
  ollama: 'Ollama',
};

/** The display name of a provider; an unknown id is shown as it is. */
export function getAiProviderLabel(provider: string): string {
  return Object.prototype.hasOwnProperty.call(PROVIDER_LABELS, provider)
    ? (PROVIDER_LABELS[provider as AiProvider] as string)
    : provider;
}

export function isLocalAiProvider(provider: string): boolean {
  return provider === 'ollama';
}

export function requiresAiProjectId(provider: string): boolean {
  return provider === 'granite';
}
