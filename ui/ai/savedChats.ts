// The assistant's saved chats in browser storage under `pendra-ai-chat-history-v1`, sealed
// while `encryptChatHistory` is on. The limits hold on every load and save, so a hand-edited
// or older store can never grow the page's storage without bound.
import type { ChatMessage } from './providerRequest';

export const CHAT_HISTORY_KEY = 'pendra-ai-chat-history-v1';
export const MAX_MESSAGE_CHARS = 6000;
export const MAX_CHAT_MESSAGES = 40;
export const MAX_CHATS = 12;
export const MAX_CHATS_JSON_BYTES = 220_000;
const TITLE_CHARS = 48;

export interface SavedChat {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ChatMessage[];
}

/** The first user message, white space collapsed, cut to 48 characters. */
export function chatTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((m) => m.role === 'user');
  const text = (first?.content ?? '').replace(/\s+/g, ' ').trim();
  if (text === '') return 'New chat';
  return text.length > TITLE_CHARS ? `${text.slice(0, TITLE_CHARS).trimEnd()}…` : text;
}

function normaliseMessages(value: unknown): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  const out: ChatMessage[] = [];
  for (const item of value as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const { role, content } = item as Record<string, unknown>;
    if ((role !== 'user' && role !== 'assistant') || typeof content !== 'string') continue;
    const text = content.trim().slice(0, MAX_MESSAGE_CHARS);
    if (text !== '') out.push({ role, content: text });
  }
  return out.slice(-MAX_CHAT_MESSAGES);
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const isTime = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** The chats within the limits, newest first; anything that is not a chat is dropped. */
export function normaliseChats(value: unknown): SavedChat[] {
  if (!Array.isArray(value)) return [];
  const chats: SavedChat[] = [];
  for (const item of value as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const chat = item as Record<string, unknown>;
    if (typeof chat.id !== 'string' || chat.id === '') continue;
    const messages = normaliseMessages(chat.messages);
    if (messages.length === 0) continue;
    const updatedAt = isTime(chat.updatedAt) ? chat.updatedAt : 0;
    chats.push({
      id: chat.id,
      title: typeof chat.title === 'string' && chat.title !== '' ? chat.title : chatTitle(messages),
      createdAt: isTime(chat.createdAt) ? chat.createdAt : updatedAt,
      updatedAt,
      messages,
    });
  }
  chats.sort((a, b) => b.updatedAt - a.updatedAt);
  const kept = chats.slice(0, MAX_CHATS);
  while (kept.length > 1 && utf8Length(JSON.stringify(kept)) > MAX_CHATS_JSON_BYTES) kept.pop();
  return kept;
}

export interface ChatStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ChatStoreDependencies {
  storage(): ChatStorage;
  seal(text: string): Promise<string>;
  /** Opens sealed text; plain text comes back unchanged. */
  open(stored: string): Promise<string>;
}

/** The saved chats; none when missing or unreadable. */
export async function loadChats(deps: ChatStoreDependencies): Promise<SavedChat[]> {
  try {
    const stored = deps.storage().getItem(CHAT_HISTORY_KEY);
    if (stored === null) return [];
    return normaliseChats(JSON.parse(await deps.open(stored)));
  } catch {
    return [];
  }
}

/** Stores the chats within the limits; a failure (sealing included) stores nothing. */
export async function saveChats(
  deps: ChatStoreDependencies,
  chats: readonly SavedChat[],
  encrypt: boolean,
): Promise<SavedChat[]> {
  const kept = normaliseChats(chats);
  try {
    const text = JSON.stringify(kept);
    deps.storage().setItem(CHAT_HISTORY_KEY, encrypt ? await deps.seal(text) : text);
  } catch {
    // Storage failures are not the user's concern; the chats stay in the panel.
  }
  return kept;
}
