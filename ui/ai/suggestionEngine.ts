// The proactive suggestions of one window: the three entry points the workspace shell calls
// (a finished command, a shell that ended on its own, a repository entered), the rules that keep
// the assistant quiet (at most one card every 45 s and 20 an hour, a cool-down per occasion,
// kinds the user muted, one request at a time) and the store the card is drawn from. What
// touches the clock, the model, the probes and the user's servers comes in as dependencies.
import { isLocalAiProvider } from '../settings/aiProviders';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';
import type { CommandRun } from '../terminal/runs/CommandRun';
import type { RunIssue, Suggestion, SuggestionStore } from './assistantHooks';
import type { AmbientRequest, AmbientSuggestion } from './ambientNote';
import { assembleContext } from './contextAssembly';
import { budgetFor } from './contextBudget';
import type { ProbeRequest } from './contextProbes';
import type { ExternalContext } from './externalContext';
import type { MemoryOptions } from './projectMemory';
import {
  repoSignature,
  repoTrigger,
  runTrigger,
  shellEndedTrigger,
  suggestionBlocker,
  type SuggestionTrigger,
} from './suggestionTriggers';

/** The shortest time between two cards. */
export const CARD_INTERVAL_MS = 45_000;
/** At most this many requests are started in an hour. */
export const MAX_PER_HOUR = 20;
const HOUR_MS = 3_600_000;
/** How long an occasion stays quiet after it was spoken about or dismissed. */
export const COOLDOWN_MS = 600_000;

export interface PendingSuggestion extends Suggestion {
  trigger: SuggestionTrigger;
  run: CommandRun | null;
  suggestion: AmbientSuggestion;
}

export interface SuggestionEngineDependencies {
  now(): number;
  newId(): string;
  hasCredentials(settings: SettingsDocument): boolean;
  apiKey(settings: SettingsDocument): Promise<string>;
  note(request: AmbientRequest): Promise<AmbientSuggestion | null>;
  chooseProbes(kind: string, run: CommandRun | null, output: string): ProbeRequest[];
  runProbes(requests: ProbeRequest[], cwd: string, tokens: number): Promise<string>;
  externalContext(request: {
    root: string;
    servers: string[];
    query: string;
    maxTokens: number;
    cache: MemoryOptions;
  }): Promise<ExternalContext>;
  recordProjectVisit(root: string, name: string, options: MemoryOptions): Promise<void>;
  projectSummaryLine(root: string, options: MemoryOptions): Promise<string>;
}

interface Surroundings {
  history: readonly CommandRun[];
  settings: SettingsDocument;
  terminalState: TerminalScreen | undefined;
  tabTitle: string;
}

export interface SuggestionEngine extends SuggestionStore {
  onRunFinished(input: Surroundings & { run: CommandRun; issue: RunIssue | null }): Promise<void>;
  onShellEnded(
    input: Surroundings & { paneId: string; code?: number; signal?: string },
  ): Promise<void>;
  onRepositoryEntered(
    input: Surroundings & { paneId: string; cwd: string; repoName: string },
  ): Promise<void>;
  cancelSuggestions(): void;
  currentSuggestions(): { active: PendingSuggestion | null; loading: boolean };
}

export function askAboutSuggestion(pending: { trigger: { prompt: string } }): string {
  return `${pending.trigger.prompt}\n\nExplain this in more depth, then give the safest next step if one is clear.`;
}

const memoryOptions = (settings: SettingsDocument): MemoryOptions => ({
  enabled: settings.rememberProjects,
  retentionDays: settings.projectMemoryDays,
});

export function createSuggestionEngine(deps: SuggestionEngineDependencies): SuggestionEngine {
  let state: { active: PendingSuggestion | null; loading: boolean } = {
    active: null,
    loading: false,
  };
  const listeners = new Set<() => void>();
  const coolingUntil = new Map<string, number>();
  const muted = new Set<string>();
  let startedTimes: number[] = [];
  let lastCardAt: number | null = null;
  let inFlight: AbortController | null = null;

  const setState = (next: typeof state) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };
  const isCooling = (signature: string) => (coolingUntil.get(signature) ?? 0) > deps.now();
  const coolDown = (signature: string, ms = COOLDOWN_MS) =>
    coolingUntil.set(signature, deps.now() + ms);

  const rateLimited = () => {
    const now = deps.now();
    startedTimes = startedTimes.filter((time) => now - time < HOUR_MS);
    return (
      (lastCardAt !== null && now - lastCardAt < CARD_INTERVAL_MS) ||
      startedTimes.length >= MAX_PER_HOUR
    );
  };

  async function runSuggestion(
    trigger: SuggestionTrigger,
    where: Surroundings & { paneId: string; run: CommandRun | null },
  ): Promise<void> {
    if (
      muted.has(trigger.kind) ||
      isCooling(trigger.signature) ||
      state.active?.trigger.signature === trigger.signature ||
      state.loading ||
      rateLimited()
    )
      return;
    coolDown(trigger.signature, trigger.cooldownMs);
    startedTimes.push(deps.now());
    inFlight?.abort();
    const controller = new AbortController();
    inFlight = controller;
    setState({ ...state, loading: true });
    const { settings, run } = where;
    try {
      const isLocal = isLocalAiProvider(settings.aiProvider);
      const budget = budgetFor(settings.aiContextBudget, isLocal);
      const folder = run ? run.cwd : (where.terminalState?.cwd ?? '');
      const probes = deps.chooseProbes(trigger.kind, run, run?.outputExcerpt ?? '');
      const checks = await deps.runProbes(probes, folder, budget.lookupTokens);
      const context = [
        assembleContext({
          settings,
          terminalState: where.terminalState ?? null,
          commandHistory: where.history,
          paneId: where.paneId,
          focusRun: run,
          now: deps.now(),
        }),
        checks,
        trigger.extraContext ?? '',
      ]
        .filter((part) => part !== '')
        .join('\n\n');
      const suggestion = await deps.note({
        provider: settings.aiProvider,
        model: settings.aiModel,
        apiKey: await deps.apiKey(settings),
        projectId: settings.aiProjectId,
        prompt: trigger.prompt,
        context,
        signal: controller.signal,
      });
      if (inFlight !== controller) return;
      inFlight = null;
      if (suggestion === null || suggestion.confidence === 'low') {
        setState({ ...state, loading: false });
        return;
      }
      lastCardAt = deps.now();
      setState({
        active: {
          id: deps.newId(),
          trigger,
          run,
          tabTitle: where.tabTitle,
          paneId: where.paneId,
          suggestion,
          createdAt: lastCardAt,
        },
        loading: false,
      });
    } catch {
      // Model, probe and lookup failures stay quiet; the occasion keeps its cool-down.
      if (inFlight !== controller) return;
      inFlight = null;
      setState({ ...state, loading: false });
    }
  }

  return {
    async onRunFinished(input) {
      if (suggestionBlocker(input.settings, deps.hasCredentials) !== null) return;
      const trigger = runTrigger(input.run, input.issue, input.history, deps.now());
      if (trigger === null) return;
      await runSuggestion(trigger, { ...input, paneId: input.run.paneId });
    },

    async onShellEnded(input) {
      if (suggestionBlocker(input.settings, deps.hasCredentials) !== null) return;
      await runSuggestion(shellEndedTrigger(input.paneId, input.code, input.signal), {
        ...input,
        run: null,
      });
    },

    async onRepositoryEntered(input) {
      const { settings } = input;
      if (suggestionBlocker(settings, deps.hasCredentials) !== null) return;
      const servers = settings.aiContextServers.filter((name) => name !== '');
      if (servers.length === 0) return;
      const memory = memoryOptions(settings);
      try {
        await deps.recordProjectVisit(input.cwd, input.repoName, memory);
        const signature = repoSignature(input.cwd);
        if (isCooling(signature) || state.loading || state.active !== null) return;
        const budget = budgetFor(settings.aiContextBudget, isLocalAiProvider(settings.aiProvider));
        const found = await deps.externalContext({
          root: input.cwd,
          servers,
          query: input.repoName,
          maxTokens: budget.lookupTokens,
          cache: memory,
        });
        if (found.context === '') return;
        if (memory.enabled && !found.isFirstLook && !found.hasNews) return;
        const summaryLine = await deps.projectSummaryLine(input.cwd, memory);
        const trigger = repoTrigger({
          root: input.cwd,
          repoName: input.repoName,
          summaryLine,
          hasNews: found.hasNews,
          context: found.context,
        });
        await runSuggestion(trigger, { ...input, run: null });
      } catch {
        // A lookup that fails shows nothing.
      }
    },

    getSuggestionState: () => state,
    currentSuggestions: () => state,
    subscribeSuggestions(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dismissSuggestion(id) {
      if (state.active?.id !== id) return;
      coolDown(state.active.trigger.signature);
      setState({ ...state, active: null });
    },
    muteSuggestionKind(kind) {
      muted.add(kind);
      if (state.active?.trigger.kind === kind) setState({ ...state, active: null });
    },
    cancelSuggestions() {
      inFlight?.abort();
      inFlight = null;
      setState({ active: null, loading: false });
    },
    suggestionPrompt: askAboutSuggestion,
  };
}
