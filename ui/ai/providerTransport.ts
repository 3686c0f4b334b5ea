// How the assistant reaches the model providers: where each one is, and which HTTP stack
// carries the request. Cloud providers and the local server's one-shot chat go through the
// page's own fetch; the local server's streams and its model list through the shell's HTTP
// facility. Tests and benchmarks point both at stand-in servers on loopback.
import { httpFetch } from '../bridge/httpFetch';

export interface ProviderEndpoints {
  anthropic: string;
  openai: string;
  /** A watsonx.ai region. */
  watsonx: string;
  /** The local model server: loopback, its usual port. */
  ollama: string;
  /** Where the local model server can be downloaded, named when none answers. */
  ollamaDownloadPage: string;
}

// The page's content security policy (app/platform/gtk/gtk_scheme.cpp) lets the page's fetch
// reach exactly these cloud hosts and the local server: a change here goes there too.
export const DEFAULT_PROVIDER_ENDPOINTS: Readonly<ProviderEndpoints> = Object.freeze({
  anthropic: 'https://api.anthropic.com',
  openai: 'https://api.openai.com',
  watsonx: 'https://us-south.ml.cloud.ibm.com',
  ollama: 'http://127.0.0.1:11434',
  ollamaDownloadPage: 'https://ollama.com/download',
});

export interface FetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export type FetchFunction = (url: string, init: FetchInit) => Promise<Response>;

export interface ProviderTransport {
  endpoints: ProviderEndpoints;
  /** The page's own HTTP stack. */
  webFetch: FetchFunction;
  /** The shell's HTTP facility (its scope allows only the local model server). */
  shellFetch: FetchFunction;
}

const defaultTransport: ProviderTransport = {
  endpoints: { ...DEFAULT_PROVIDER_ENDPOINTS },
  webFetch: (url, init) => fetch(url, init),
  shellFetch: (url, init) => httpFetch(url, init),
};

let current: ProviderTransport = defaultTransport;

export function providerTransport(): ProviderTransport {
  return current;
}

/** Replaces parts of the transport; answers the function that puts the previous one back. */
export function configureProviderTransport(
  change: Partial<Omit<ProviderTransport, 'endpoints'>> & {
    endpoints?: Partial<ProviderEndpoints>;
  },
): () => void {
  const previous = current;
  current = {
    ...previous,
    ...change,
    endpoints: { ...previous.endpoints, ...change.endpoints },
  };
  return () => {
    current = previous;
  };
}
