// A page for the end-to-end test of the provider clients (index.html#ai-test): it hands the
// clients to WebDriver scripts as `window.__pendraAi`, pointed at whatever the test names, so
// the real webview's fetch and the shell's HTTP facility carry their requests. The main
// workspace is not started.
import { toolsForMessage } from './assistantTools';
import { completeOnce } from './completeOnce';
import { listLocalModels, pickLocalModel } from './localModels';
import type { ChatMessage, ToolActivity } from './providerRequest';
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
  /**
   * A chat with the tools of the named MCP servers, through the MCP client commands; every
   * confirmation a tool asks for is answered `allow`. Also answers the tool activity.
   */
  chatWithTools(
    request: { provider: 'anthropic' | 'openai'; apiKey: string; messages: ChatMessage[] },
    servers: string[],
    allow: boolean,
  ): Promise<{
    tokens: string[];
    errors: string[];
    done: number;
    tools: string[];
    activity: ToolActivity[];
  }>;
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
    async chatWithTools(request, servers, allow) {
      const query = request.messages.at(-1)?.content ?? '';
      const tools = await toolsForMessage(
        { aiContextServers: servers, aiContextBudget: 'balanced', aiProvider: request.provider },
        query,
      );
      const tokens: string[] = [];
      const errors: string[] = [];
      const activity: ToolActivity[] = [];
      let done = 0;
      await streamChat({
        ...request,
        model: '',
        projectId: '',
        context: '',
        tools,
        confirmTool: () => Promise.resolve(allow),
        signal: new AbortController().signal,
        callbacks: {
          onToken: (text) => tokens.push(text),
          onDone: () => done++,
          onError: (message) => errors.push(message),
          onToolActivity: (entry) => activity.push(entry),
        },
      });
      return { tokens, errors, done, tools: tools.map((tool) => tool.name), activity };
    },
    completeOnce,
    listLocalModels,
    pickLocalModel,
  };
  root.textContent = 'ai test page ready';
}
