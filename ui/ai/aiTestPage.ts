// A page for the end-to-end test of the provider clients (index.html#ai-test): it hands the
// clients to WebDriver scripts as `window.__pendraAi`, pointed at whatever the test names, so
// the real webview's fetch and the shell's HTTP facility carry their requests. The main
// workspace is not started.
import { completeOnce } from './completeOnce';
import { listLocalModels, pickLocalModel } from './localModels';
import type { ChatMessage } from './providerRequest';
import { configureProviderTransport, type ProviderEndpoints } from './providerTransport';
import { streamChat } from './streamChat';

export interface AiTestHooks {
  useEndpoints(endpoints: Partial<ProviderEndpoints>): void;
  /** One streaming chat, collected: its tokens, its errors and how often it ended. */
  chat(request: {
    provider: string;
    model: string;
    apiKey: string;
    projectId: string;
    messages: ChatMessage[];
  }): Promise<{ tokens: string[]; errors: string[]; done: number }>;
  completeOnce: typeof completeOnce;
  listLocalModels: typeof listLocalModels;
  pickLocalModel: typeof pickLocalModel;
}

declare global {
  interface Window {
    __pendraAi?: AiTestHooks;
  }
}

export function mountAiTestPage(root: HTMLElement): void {
  window.__pendraAi = {
    useEndpoints: (endpoints) => void configureProviderTransport({ endpoints }),
    async chat(request) {
      const tokens: string[] = [];
      const errors: string[] = [];
      let done = 0;
      await streamChat({
        ...request,
        context: '',
        signal: new AbortController().signal,
        callbacks: {
          onToken: (text) => tokens.push(text),
          onDone: () => done++,
          onError: (message) => errors.push(message),
        },
      });
      return { tokens, errors, done };
    },
    completeOnce,
    listLocalModels,
    pickLocalModel,
  };
  root.textContent = 'ai test page ready';
}
