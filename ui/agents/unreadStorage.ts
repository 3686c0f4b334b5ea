// The unread set in browser storage: a JSON array of workspace ids. Whatever else is stored
// there reads as an empty set; where storage is unavailable nothing is kept.
export const UNREAD_STORAGE_KEY = 'pendra-agent-unread-v1';

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    // Reading localStorage itself throws where the page may not use storage.
    return undefined;
  }
}

export function loadUnreadSet(): Set<string> {
  let text: string | null = null;
  try {
    text = storage()?.getItem(UNREAD_STORAGE_KEY) ?? null;
  } catch {
    return new Set();
  }
  if (text === null) return new Set();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return new Set();
  }
  if (!Array.isArray(value)) return new Set();
  return new Set(value.filter((entry): entry is string => typeof entry === 'string'));
}

export function saveUnreadSet(ids: ReadonlySet<string>): void {
  try {
    storage()?.setItem(UNREAD_STORAGE_KEY, JSON.stringify([...ids]));
  } catch {
    // A full or refused storage loses the marks of this window only; nothing to do.
  }
}
