// One-shot completions (command suggestions, ambient suggestions, hand-off notes, history
// ranking, command-help summaries): the whole answer text, or a failure with the provider's
// error text. Callers check credentials first where they need to.
import { WATSONX_VERSION, ANTHROPIC_VERSION, watsonxMessages } from './cloudChat';
import { requireCredentials } from './credentials';
import { completeLocalOnce } from './localModels';
import { isObject, providerError, sendJson, textOf, type ChatMessage } from './providerRequest';
import { providerTransport } from './providerTransport';
import { DEFAULT_MODELS } from './streamChat';

/** One-shot answers are short: a few commands, a ranking, a summary. */
const MAX_ONCE_TOKENS = 600;

export interface CompleteOnceRequest {
  provider: string;
  model: string;
  apiKey: string;
  projectId: string;
  system: string;
  messages: readonly ChatMessage[];
  signal: AbortSignal;
}

const firstChoiceContent = (answer: unknown): string => {
  if (!isObject(answer) || !Array.isArray(answer.choices)) return '';
  const choice: unknown = answer.choices[0];
  return isObject(choice) && isObject(choice.message) ? textOf(choice.message.content) : '';
};

export async function completeOnce(request: CompleteOnceRequest): Promise<string> {
  const { endpoints, webFetch } = providerTransport();
  const { signal, system, messages } = request;
  const key = request.apiKey;
  const chat = messages.map(({ role, content }) => ({ role, content }));
  try {
    switch (request.provider) {
      case 'anthropic': {
        const response = await sendJson({
          fetch: webFetch,
          url: `${endpoints.anthropic}/v1/messages`,
          headers: {
            'Content-Type': 'application/json',
            'x-api-key': key,
            'anthropic-version': ANTHROPIC_VERSION,
            'anthropic-dangerous-direct-browser-access': 'true',
          },
          body: {
            model: request.model || DEFAULT_MODELS.anthropic,
            max_tokens: MAX_ONCE_TOKENS,
            system,
            stream: false,
            messages: chat,
          },
          signal,
          errorLabel: 'Anthropic API error',
          key,
        });
        const answer: unknown = await response.json();
        if (!isObject(answer) || !Array.isArray(answer.content)) return '';
        return (answer.content as unknown[])
          .filter((block) => isObject(block) && block.type === 'text')
          .map((block) => textOf((block as Record<string, unknown>).text))
          .join('');
      }
      case 'openai': {
        const response = await sendJson({
          fetch: webFetch,
          url: `${endpoints.openai}/v1/chat/completions`,
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
          body: {
            model: request.model || DEFAULT_MODELS.openai,
            max_tokens: MAX_ONCE_TOKENS,
            messages: [{ role: 'system', content: system }, ...chat],
          },
          signal,
          errorLabel: 'OpenAI API error',
          key,
        });
        return firstChoiceContent(await response.json());
      }
      case 'granite': {
        const response = await sendJson({
          fetch: webFetch,
          url: `${endpoints.watsonx}/ml/v1/text/chat?version=${WATSONX_VERSION}`,
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
          body: {
            model_id: request.model || DEFAULT_MODELS.granite,
            project_id: request.projectId,
            stream: false,
            messages: watsonxMessages(system, messages),
            parameters: { max_new_tokens: MAX_ONCE_TOKENS },
          },
          signal,
          errorLabel: 'IBM Granite API error',
          key,
        });
        return firstChoiceContent(await response.json());
      }
      case 'ollama':
        return await completeLocalOnce(request.model, system, chat, signal);
      default:
        throw new Error(`Unknown AI provider: ${request.provider}`);
    }
  } catch (error) {
    throw providerError(error, key);
  }
}

export const COMMAND_HELP_PROMPT = [
  'Summarize the help text of a shell command in exactly three parts:',
  '**Description:** 1-2 sentences of what the command does.',
  '**Key Options:** 4 to 6 of the most useful flags, each as a bullet with the flag in code and a brief explanation.',
  '**Examples:** a few typical invocations in a code block.',
  'Do NOT invent information. Do NOT use markdown tables. Keep it extremely short.',
].join('\n');

/** The help text sent along is cut to this many characters. */
const MAX_HELP_TEXT = 2000;

/** A short Markdown summary of a command's help text, for the help card. */
export async function summarizeCommandHelp(request: {
  provider: string;
  model: string;
  apiKey: string;
  projectId: string;
  command: string;
  helpText: string;
  signal: AbortSignal;
}): Promise<string> {
  requireCredentials(request.provider, request.apiKey, request.projectId);
  return completeOnce({
    provider: request.provider,
    model: request.model,
    apiKey: request.apiKey,
    projectId: request.projectId,
    system: COMMAND_HELP_PROMPT,
    messages: [
      {
        role: 'user',
        content: `Command: ${request.command}\n\nHelp text:\n${request.helpText.slice(0, MAX_HELP_TEXT)}`,
      },
    ],
    signal: request.signal,
  });
}
