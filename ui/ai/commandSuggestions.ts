// The Command tab: a request in plain words becomes at most three reviewable shell commands.
// The model's answer is outside input: only well-formed suggestions with a command survive, and
// a risk the model names in any other way counts as low only when it said nothing stronger.
import { parseModelJson } from './modelJson';
import type { ChatMessage } from './providerRequest';
import { assistantSystemPrompt, hostOsLabel } from './systemPrompt';

export type Risk = 'low' | 'medium' | 'high';

export interface CommandSuggestion {
  command: string;
  explanation: string;
  risk: Risk;
}

export interface CommandSuggestions {
  summary: string;
  assumptions: string[];
  suggestions: CommandSuggestion[];
}

export const NO_SUGGESTIONS = 'AI did not return any valid command suggestions.';

export function commandSystemPrompt(host: string = hostOsLabel()): string {
  return [
    assistantSystemPrompt(host),
    '',
    [
      'You are generating optional, reviewable shell commands, not a prose chat answer.',
      'Return strict JSON with this shape:',
      '{"summary":"short sentence","assumptions":["..."],"suggestions":[{"command":"...","explanation":"...","risk":"low|medium|high"}]}',
      'Rules:',
      '- Suggest 1 to 3 commands max.',
      '- Prefer safe, inspectable commands that help the user keep control.',
      '- Mark destructive or state-changing commands as medium or high risk.',
      '- Use the terminal context as observation only; do not assume local filesystem access.',
      '- If the context appears to be SSH, mosh, a container, WSL, or another remote environment, target the visible shell and avoid local clone/worktree assumptions.',
      '- Do not wrap JSON in markdown fences.',
      `- Commands should fit the active shell shown in context. If no remote shell is visible, use ${host} as the local host OS.`,
    ].join('\n'),
  ].join('\n');
}

export function commandUserMessage(request: string, context: string): ChatMessage {
  let content = `User request:\n${request}`;
  if (context !== '') content += `\n\nTerminal context:\n${context}`;
  return { role: 'user', content };
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** The suggestions of a model answer; throws `NO_SUGGESTIONS` when none has a command. */
export function parseCommandSuggestions(answer: string): CommandSuggestions {
  const parsed = parseModelJson(answer);
  const object =
    typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  const items = Array.isArray(object.suggestions) ? (object.suggestions as unknown[]) : [];
  const suggestions: CommandSuggestion[] = [];
  for (const item of items) {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
    const s = item as Record<string, unknown>;
    const command = text(s.command);
    if (command === '') continue;
    const risk = text(s.risk).toLowerCase();
    suggestions.push({
      command,
      explanation: text(s.explanation),
      risk: risk === 'medium' || risk === 'high' ? risk : 'low',
    });
  }
  if (suggestions.length === 0) throw new Error(NO_SUGGESTIONS);
  const assumptions = Array.isArray(object.assumptions)
    ? (object.assumptions as unknown[]).filter((a): a is string => typeof a === 'string')
    : [];
  return {
    summary: text(object.summary) || 'Suggested shell commands',
    assumptions,
    suggestions: suggestions.slice(0, 3),
  };
}
