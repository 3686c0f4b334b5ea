// Starts the assistant's side of a main window: the failed-command classifier, the proactive
// suggestions and their card, registered with the hooks the workspace shell calls. Turning
// `aiAutoSuggestions` off drops the card and the request in flight.
import { hasRequiredAiCredentials } from '../settings/apiKeyPresence';
import { onSettingsChange } from '../settings/settingsStore';
import { ambientNote } from './ambientNote';
import { registerAssistantHooks } from './assistantHooks';
import { chooseProbes, runProbes } from './contextProbes';
import { getApiKey } from './credentials';
import { gatherExternalContext } from './externalContext';
import { projectMemory } from './projectMemory';
import { classifyRun } from './runIssues';
import { SuggestionCard } from './SuggestionCard';
import { createSuggestionEngine, type SuggestionEngine } from './suggestionEngine';

export function startAssistant(): SuggestionEngine {
  const engine = createSuggestionEngine({
    now: () => Date.now(),
    newId: () => crypto.randomUUID(),
    hasCredentials: hasRequiredAiCredentials,
    apiKey: (settings) => getApiKey(settings),
    note: ambientNote,
    chooseProbes,
    runProbes: (requests, cwd, tokens) => runProbes(requests, cwd, tokens),
    externalContext: (request) => gatherExternalContext(request),
    recordProjectVisit: (root, name, options) =>
      projectMemory().recordProjectVisit(root, name, options),
    projectSummaryLine: (root, options) => projectMemory().projectSummaryLine(root, options),
  });
  registerAssistantHooks({
    classifyFailedCommand: classifyRun,
    suggestFromRun: (context) => void engine.onRunFinished(context),
    suggestFromShellExit: (context) => void engine.onShellEnded(context),
    suggestRepoContext: (context) => void engine.onRepositoryEntered(context),
    suggestions: engine,
    SuggestionCard,
  });
  onSettingsChange((settings) => {
    if (!settings.aiAutoSuggestions) engine.cancelSuggestions();
  });
  return engine;
}
