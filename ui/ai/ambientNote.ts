// The model call behind a suggestion card: a short JSON note about what the terminal shows, read
// strictly (a command over several lines is dropped, unknown risk levels read as medium).
import { completeOnce } from './completeOnce';
import { requireCredentials } from './credentials';
import { parseModelJson } from './modelJson';
import { hostOsLabel } from './systemPrompt';

export type Level = 'low' | 'medium' | 'high';

export interface AmbientSuggestion {
  headline: string;
  detail: string;
  command?: string;
  commandNote?: string;
  risk: Level;
  confidence: Level;
}

export interface AmbientRequest {
  provider: string;
  model: string;
  apiKey: string;
  projectId: string;
  prompt: string;
  context: string;
  signal: AbortSignal;
}

export function ambientSystemText(host: string = hostOsLabel()): string {
  return [
    `You are the ambient assistant inside Pendra, a terminal on ${host}.`,
    'The user did not ask you a question, so the bar is high: only speak when you can say something specific about what you can see.',
    '',
    'Answer with strict JSON only, no markdown fences, with these keys:',
    '{"headline": "short line naming what happened", "detail": "one or two sentences on the likely cause, grounded in the output", "command": "optional single shell command the user may want next", "commandNote": "what that command does, if you gave one", "risk": "low" | "medium" | "high", "confidence": "low" | "medium" | "high"}',
    '',
    'Rules:',
    '- Be specific to the output. Never give generic advice.',
    '- At most one command, and only when it is genuinely the obvious next step. Inspecting beats mutating.',
    '- Mark state changes, installs, deletions and force-pushes as "risk": "medium" or "high".',
    '- Use "confidence": "low" when the output does not tell you enough. That answer is expected and useful — it is how you stay quiet.',
    '- The shell you see may be remote: target the visible shell, not this machine.',
    '- No greetings, no "I noticed", no offers to help further. Two short sentences at most.',
  ].join('\n');
}

const LEVELS: readonly string[] = ['low', 'medium', 'high'];

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const level = (value: unknown): Level => {
  const lowered = text(value).toLowerCase();
  return LEVELS.includes(lowered) ? (lowered as Level) : 'medium';
};

/** The model's answer as a note, or null when it names nothing. */
export function readAmbientNote(answer: string): AmbientSuggestion | null {
  const parsed = parseModelJson(answer);
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  let headline = text(record.headline);
  let detail = text(record.detail);
  if (headline === '' && detail === '') return null;
  if (headline === '') {
    headline = detail;
    detail = '';
  }
  const note: AmbientSuggestion = {
    headline,
    detail,
    risk: level(record.risk),
    confidence: level(record.confidence),
  };
  const command = text(record.command);
  // A command over several lines would run line by line when typed: never offered.
  if (command !== '' && !command.includes('\n')) {
    note.command = command;
    const commandNote = text(record.commandNote);
    if (commandNote !== '') note.commandNote = commandNote;
  }
  return note;
}

export async function ambientNote(request: AmbientRequest): Promise<AmbientSuggestion | null> {
  requireCredentials(request.provider, request.apiKey, request.projectId);
  const content =
    request.context === ''
      ? request.prompt
      : `${request.prompt}\n\nContext from the terminal:\n${request.context}`;
  const answer = await completeOnce({
    provider: request.provider,
    model: request.model,
    apiKey: request.apiKey,
    projectId: request.projectId,
    system: ambientSystemText(),
    messages: [{ role: 'user', content }],
    signal: request.signal,
  });
  return readAmbientNote(answer);
}
