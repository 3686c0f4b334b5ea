// The command history in browser storage under `pendra-command-history-v1`: read once when the
// window's shell starts, written after every change, sealed when `encryptCommandHistory` is on.
//
// A write never lands before the first read has finished: the shell starts with an empty list,
// and storing that list before the saved one had been read would erase the user's history.
// Writes asked for meanwhile are dropped; the shell merges what it collected into the loaded
// history and asks again. A write that cannot be sealed stores nothing (sealing fails closed).

import type { CommandRun } from './CommandRun';
import { isCommandRun, trimRunHistory } from './runHistory';

export const COMMAND_HISTORY_KEY = 'pendra-command-history-v1';

export interface HistoryStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface HistoryStoreDependencies {
  storage(): HistoryStorage;
  seal(text: string): Promise<string>;
  open(stored: string): Promise<string>;
  /** Failures are not shown; they go to the diagnostics log. */
  report(message: string, error: unknown): void;
}

export interface HistoryWrite {
  runs: readonly CommandRun[];
  store: boolean;
  encrypt: boolean;
  limit: number | undefined;
}

export interface CommandHistoryStore {
  /** The stored history, trimmed with `limit`; empty when missing or unreadable. Read once. */
  load(limit: number | undefined): Promise<CommandRun[]>;
  /** Stores the history (or removes it when `store` is off); ignored until the first read is done. */
  save(write: HistoryWrite): Promise<void>;
}

export function createCommandHistoryStore(deps: HistoryStoreDependencies): CommandHistoryStore {
  let loaded: Promise<CommandRun[]> | undefined;
  let readDone = false;
  // Writes go one after another, so an older sealing cannot finish after a newer one.
  let chain: Promise<void> = Promise.resolve();

  async function read(limit: number | undefined): Promise<CommandRun[]> {
    try {
      const stored = deps.storage().getItem(COMMAND_HISTORY_KEY);
      if (stored === null || stored === '') return [];
      const parsed: unknown = JSON.parse(await deps.open(stored));
      if (!Array.isArray(parsed)) return [];
      return trimRunHistory(parsed.filter(isCommandRun), limit);
    } catch (error) {
      deps.report('The command history could not be read', error);
      return [];
    }
  }

  async function write({ runs, store, encrypt, limit }: HistoryWrite): Promise<void> {
    try {
      if (!store) {
        deps.storage().removeItem(COMMAND_HISTORY_KEY);
        return;
      }
      const text = JSON.stringify(trimRunHistory(runs, limit));
      deps.storage().setItem(COMMAND_HISTORY_KEY, encrypt ? await deps.seal(text) : text);
    } catch (error) {
      deps.report('The command history could not be stored', error);
    }
  }

  return {
    load(limit) {
      loaded ??= read(limit).then((runs) => {
        readDone = true;
        return runs;
      });
      return loaded;
    },
    save(next) {
      if (!readDone) return Promise.resolve();
      chain = chain.then(() => write(next));
      return chain;
    },
  };
}
