// The assistant's streaming chat: the system text with the terminal's context, then the
// chosen provider's stream. Every failure is reported once through `onError`; after an abort
// nothing is reported at all.
import { errorText } from '../bridge/invoke';
import { isLocalAiProvider } from '../settings/aiProviders';
import type { AssistantTool, McpToolAccess, ToolConfirmation } from './assistantTools';
import { anthropicChat, openAiChat, watsonxChat, type CloudChat } from './cloudChat';
import { budgetFor } from './contextBudget';
import { requireCredentials } from './credentials';
import { streamLocalChat } from './localModels';
import {
  guardedCallbacks,
  withoutKey,
  type ChatMessage,
  type StreamCallbacks,
} from './providerRequest';
import { providerTransport } from './providerTransport';
import { assistantSystemPrompt } from './systemPrompt';

/** The model asked when the setting `aiModel` is empty. */
export const DEFAULT_MODELS: Readonly<Record<'anthropic' | 'openai' | 'granite', string>> = {
  anthropic: 'claude-sonnet-4-20250514',
  openai: 'gpt-4o',
  granite: 'ibm/granite-3.3-8b-instruct',
};

export const TOOLS_NOTE =
  "You can reach the user's own tools — issue trackers, docs, chat — through the tools " +
  'provided. Use them when the answer depends on something you cannot see in the terminal, ' +
  'and say what you looked up. Do not call a tool that changes anything without saying what ' +
  'it will do first.';

export interface StreamChatRequest {
  provider: string;
  model: string;
  apiKey: string;
  projectId: string;
  messages: readonly ChatMessage[];
  /** The terminal context; empty for none. */
  context: string;
  signal: AbortSignal;
  callbacks: StreamCallbacks;
  tools?: readonly AssistantTool[];
  /** A budget preset name; `balanced` when not given. */
  budget?: string;
  /**
   * Asked before a tool that is not marked read-only runs (the panel asks the user); without
   * it such tools never run.
   */
  confirmTool?: ToolConfirmation;
  toolAccess?: McpToolAccess;
  /** The locale of the counts in cut tool results; the user's when not given. */
  locale?: string;
}

export function chatSystemText(context: string, withTools: boolean): string {
  let system = assistantSystemPrompt();
  if (context !== '') system += `\n\n<terminal_context>\n${context}\n</terminal_context>`;
  if (withTools) system += `\n\n${TOOLS_NOTE}`;
  return system;
}

export async function streamChat(request: StreamChatRequest): Promise<void> {
  const { provider, signal } = request;
  const callbacks = guardedCallbacks(request.callbacks, signal);
  const key = request.apiKey;
  try {
    const tools = request.tools ?? [];
    const system = chatSystemText(request.context, tools.length > 0);
    const { toolResultTokens } = budgetFor(
      request.budget ?? 'balanced',
      isLocalAiProvider(provider),
    );
    requireCredentials(provider, key, request.projectId);
    const { endpoints, webFetch } = providerTransport();
    const chat: CloudChat = {
      fetch: webFetch,
      endpoint: '',
      model: request.model,
      key,
      system,
      messages: request.messages,
      tools,
      toolResultTokens,
      signal,
      callbacks,
      ...(request.confirmTool ? { confirmTool: request.confirmTool } : {}),
      ...(request.toolAccess ? { toolAccess: request.toolAccess } : {}),
      ...(request.locale ? { locale: request.locale } : {}),
    };
    switch (provider) {
      case 'anthropic':
        await anthropicChat({
          ...chat,
          endpoint: endpoints.anthropic,
          model: request.model || DEFAULT_MODELS.anthropic,
        });
        break;
      case 'openai':
        await openAiChat({
          ...chat,
          endpoint: endpoints.openai,
          model: request.model || DEFAULT_MODELS.openai,
        });
        break;
      case 'granite':
        await watsonxChat({
          ...chat,
          tools: [],
          endpoint: endpoints.watsonx,
          model: request.model || DEFAULT_MODELS.granite,
          projectId: request.projectId,
        });
        break;
      case 'ollama':
        await streamLocalChat({
          model: request.model,
          system,
          messages: request.messages,
          signal,
          callbacks,
        });
        break;
      default:
        throw new Error(`Unknown AI provider: ${provider}`);
    }
  } catch (error) {
    if (signal.aborted) return;
    callbacks.onError(withoutKey(errorText(error) || 'Unknown error', key));
  }
}
