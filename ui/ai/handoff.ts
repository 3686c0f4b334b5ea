// The hand-off note of a session: written by the model from the fact sheet alone, saved as a
// Markdown file in the configuration folder, or sent to one of the user's MCP servers through a
// tool that posts, sends or creates something.
import { invoke } from '../bridge/commands';
import type { ToolInfo } from '../bridge/records';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { completeOnce } from './completeOnce';
import { getApiKey, requireCredentials } from './credentials';
import { factSheet, type SessionFacts } from './sessionFacts';
import { terminalTextRefusal } from './terminalTextPolicy';

export const HANDOFF_SYSTEM_TEXT = [
  'You are writing a short handoff note about a terminal session that just ended, from a fact sheet someone else assembled.',
  'It will be pasted into Slack or a Notion page and read by teammates and by AI agents picking the work up. Write it so both can use it.',
  '',
  'Format, in Markdown, in this order:',
  '## What this was',
  'One sentence naming the project and the shape of the work.',
  '## Done',
  'Bullets, outcomes not commands — "merged the auth refactor into main", not "ran git merge". Skip this section if nothing was completed.',
  '## Open',
  'What was left failing or unfinished, and what the next step looks like. Skip if nothing was left open.',
  '## Watch out for',
  'Only if the facts show something a person picking this up would trip over. Skip otherwise.',
  '',
  'Rules:',
  '- Every claim must be supported by the fact sheet. Do not infer intent, quality, or completeness that is not there.',
  '- Commands are evidence, not content: say what changed, not what was typed.',
  '- No preamble, no sign-off, no "in this session". Under 200 words.',
  '- If the facts are too thin to say anything useful, say exactly that in one line and stop.',
].join('\n');

type HandoffSettings = Pick<
  SettingsDocument,
  | 'aiProvider'
  | 'aiModel'
  | 'aiProjectId'
  | 'apiKeyInKeychain'
  | 'aiApiKey'
  | 'localAiOnly'
  | 'allowCloudAiContext'
>;

export async function writeHandoff(
  settings: HandoffSettings,
  facts: SessionFacts,
  signal: AbortSignal,
  complete: typeof completeOnce = completeOnce,
): Promise<{ markdown: string; facts: SessionFacts }> {
  const apiKey = await getApiKey(settings);
  requireCredentials(settings.aiProvider, apiKey, settings.aiProjectId);
  // The fact sheet quotes commands and their output.
  const refusal = terminalTextRefusal(settings);
  if (refusal !== null) throw new Error(refusal);
  const answer = await complete({
    provider: settings.aiProvider,
    model: settings.aiModel,
    apiKey,
    projectId: settings.aiProjectId,
    system: HANDOFF_SYSTEM_TEXT,
    messages: [{ role: 'user', content: factSheet(facts) }],
    signal,
  });
  return { markdown: answer.trim(), facts };
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** The note's name: the local day the session ended and the last part of its main folder. */
export function handoffName(facts: SessionFacts): string {
  const day = new Date(facts.endedAt);
  const folder = facts.directories[0]?.replace(/\/+$/, '').split('/').pop() ?? '';
  return `${day.getFullYear()}-${twoDigits(day.getMonth() + 1)}-${twoDigits(day.getDate())}-${
    folder === '' ? 'session' : folder
  }`;
}

/** Saves the note; answers the file's path. */
export function saveHandoff(facts: SessionFacts, markdown: string): Promise<string> {
  return invoke('save_session_handoff', { name: handoffName(facts), contents: markdown });
}

const SEND_TOOL = /(post|send|create|append|add|write|message|page|comment)/i;

/** The first tool of a server that can take the note. */
export function sendToolOf(tools: readonly ToolInfo[]): ToolInfo | undefined {
  return tools.find((tool) => SEND_TOOL.test(tool.name));
}

const NOTE_FIELDS = ['content', 'text', 'body', 'message', 'markdown'];
const NOTE_LIKE = /content|text|body|message|markdown|observation|note/i;
const KIND_LIKE = /type|kind|category/i;
const MAX_SCHEMA_DEPTH = 4;

type Schema = Record<string, unknown>;
const isSchema = (value: unknown): value is Schema =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const propertiesOf = (schema: Schema): Schema =>
  isSchema(schema.properties) ? schema.properties : {};

function fillValue(schema: unknown, name: string, note: string, title: string, depth: number) {
  if (!isSchema(schema) || depth > MAX_SCHEMA_DEPTH) return undefined;
  switch (schema.type) {
    case 'string':
      return NOTE_LIKE.test(name) ? note : KIND_LIKE.test(name) ? 'handoff' : title;
    case 'array': {
      const item: unknown = fillValue(schema.items, name, note, title, depth + 1);
      return item === undefined ? undefined : [item];
    }
    case 'object':
      return fillObject(schema, note, title, depth + 1);
    default:
      return undefined;
  }
}

function fillObject(schema: Schema, note: string, title: string, depth: number) {
  const properties = propertiesOf(schema);
  const required = Array.isArray(schema.required) ? schema.required : [];
  const filled: Record<string, unknown> = {};
  for (const name of required) {
    if (typeof name !== 'string') return undefined;
    const value: unknown = fillValue(properties[name], name, note, title, depth);
    if (value === undefined) return undefined;
    filled[name] = value;
  }
  return filled;
}

/**
 * The arguments that carry the note: the first of the usual text fields the tool declares as a
 * string. A tool that declares none of them gets its required fields filled from its schema
 * (the note in text-like fields, the title in the others), so that a tool such as a knowledge
 * graph's "create entities" receives something it accepts; `content` when nothing fits.
 */
export function handoffArguments(
  inputSchema: unknown,
  note: string,
  title: string,
): Record<string, unknown> {
  const schema = isSchema(inputSchema) ? inputSchema : {};
  const properties = propertiesOf(schema);
  const field = NOTE_FIELDS.find((name) => {
    const property = properties[name];
    return isSchema(property) && property.type === 'string';
  });
  if (field !== undefined) return { [field]: note };
  const filled = fillObject(schema, note, title, 0);
  return filled !== undefined && Object.keys(filled).length > 0 ? filled : { content: note };
}
