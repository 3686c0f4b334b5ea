// Where the terminal and the workspace shell reach the AI assistant: issue detection and
// proactive suggestions from finished commands, an explanation when a shell ends badly, the
// repository context, the help card's summary and the suggestion store with its card.
//
// The assistant registers its implementations here when it is built into the page; until then
// every hook is absent and the callers do nothing. Each implementation decides for itself
// whether the settings allow it to act (a provider, credentials, `aiAutoSuggestions`).

import type { ComponentType } from 'react';
import { hasRequiredAiCredentials } from '../settings/apiKeyPresence';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import type { CommandRun } from '../terminal/runs/CommandRun';

export interface RunIssue {
  runId: string;
  kind: string;
  title: string;
  summary: string;
  excerpt: string;
  suggestedPrompt: string;
}

interface SuggestionContext {
  history: readonly CommandRun[];
  settings: SettingsDocument;
  terminalState: TerminalScreen | undefined;
  tabTitle: string;
}

/** A card on screen: what the model said about an occasion in one pane. */
export interface Suggestion {
  id: string;
  paneId: string;
  tabTitle: string;
  createdAt: number;
  trigger: { kind: string; label: string; prompt: string; signature: string };
  suggestion: {
    headline: string;
    detail: string;
    command?: string;
    commandNote?: string;
    risk: 'low' | 'medium' | 'high';
    confidence: 'low' | 'medium' | 'high';
  };
}

export interface SuggestionState {
  active: Suggestion | null;
  /** A request is on its way to the model. */
  loading: boolean;
}

export interface SuggestionStore {
  getSuggestionState(): SuggestionState;
  subscribeSuggestions(listener: () => void): () => void;
  dismissSuggestion(id: string): void;
  muteSuggestionKind(kind: string): void;
  suggestionPrompt(suggestion: Suggestion): string;
}

export interface SuggestionCardProps {
  theme: ThemeRecord;
  pending: Suggestion;
  isActivePane: boolean;
  onInsertCommand(text: string): void;
  onAskAi(): void;
  onDismiss(): void;
  onMuteKind(): void;
  bottomOffset: number;
}

export interface HelpSummaryRequest {
  provider: string;
  model: string;
  apiKey: string;
  projectId: string;
  query: string;
  helpText: string;
  signal: AbortSignal;
}

export interface AssistantHooks {
  classifyFailedCommand?(run: CommandRun): RunIssue | null;
  suggestFromRun?(context: SuggestionContext & { run: CommandRun; issue: RunIssue | null }): void;
  suggestFromShellExit?(
    context: SuggestionContext & { paneId: string; code?: number; signal?: string },
  ): void;
  suggestRepoContext?(
    context: SuggestionContext & { paneId: string; cwd: string; repoName: string },
  ): void;
  /** A Markdown summary of a command's help text. */
  summarizeCommandHelp?(request: HelpSummaryRequest): Promise<string>;
  suggestions?: SuggestionStore;
  SuggestionCard?: ComponentType<SuggestionCardProps>;
}

let registered: AssistantHooks = {};

export function registerAssistantHooks(hooks: AssistantHooks): void {
  registered = hooks;
}

export function assistantHooks(): AssistantHooks {
  return registered;
}

/** The assistant may be asked: a local model, or credentials for a provider that is allowed. */
export function isAiUsable(settings: SettingsDocument): boolean {
  if (settings.localAiOnly && settings.aiProvider !== 'ollama') return false;
  return hasRequiredAiCredentials(settings);
}
