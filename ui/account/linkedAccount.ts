// The linked account: kept in browser storage under "pendra-account", sealed with the
// installation's data key because it holds the account token. Without the key the record is
// not written at all; the account then lives only in the memory of the window that linked it.
import { accountClaims } from './tokenClaims';

export const ACCOUNT_STORAGE_KEY = 'pendra-account';

export interface LinkedAccount {
  userId: string;
  email: string;
  username: string;
  /** The account token as the service gave it. */
  token: string;
  /** When the link was made, ISO-8601. */
  linkedAt: string;
}

export interface AccountStoreDependencies {
  /** The page's browser storage, or undefined where there is none. */
  storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | undefined;
  /** Seals a text for storage; rejects (storing nothing) when the data key cannot be had. */
  seal(text: string): Promise<string>;
  /** Opens a stored text; what cannot be opened comes back unchanged. */
  open(stored: string): Promise<string>;
  warn(message: string, detail?: unknown): void;
}

export interface AccountStore {
  /** The account of this window's memory, else the stored one; null when none can be read. */
  get(): Promise<LinkedAccount | null>;
  /** Keeps the account in memory and stores it sealed (not at all without the data key). */
  put(account: LinkedAccount): Promise<void>;
  /** Forgets the account here and removes the stored record. */
  remove(): void;
  /** The token this window holds now, for redaction. */
  heldToken(): string | null;
}

/** A stored record as a `LinkedAccount`, or null when it is not one. */
export function readAccountRecord(text: string): LinkedAccount | null {
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof record !== 'object' || record === null) return null;
  const { userId, email, username, token, linkedAt } = record as Record<string, unknown>;
  if (
    typeof token !== 'string' ||
    typeof linkedAt !== 'string' ||
    typeof userId !== 'string' ||
    typeof email !== 'string' ||
    typeof username !== 'string'
  )
    return null;
  try {
    accountClaims(token);
  } catch {
    return null;
  }
  return { userId, email, username, token, linkedAt };
}

export function createAccountStore(deps: AccountStoreDependencies): AccountStore {
  let inMemory: LinkedAccount | null = null;
  let held: string | null = null;

  function storage() {
    try {
      return deps.storage();
    } catch {
      return undefined;
    }
  }

  /** Stores the account sealed; on failure an older record goes too when `replacing`. */
  async function writeSealed(account: LinkedAccount, replacing: boolean): Promise<void> {
    const store = storage();
    if (store === undefined) return;
    try {
      store.setItem(ACCOUNT_STORAGE_KEY, await deps.seal(JSON.stringify(account)));
    } catch (error) {
      deps.warn('pendra account: the account is not stored sealed', error);
      if (!replacing) return;
      // A record of an earlier account must not come back in place of this one.
      try {
        store.removeItem(ACCOUNT_STORAGE_KEY);
      } catch {
        // Nothing stored to remove.
      }
    }
  }

  return {
    async get() {
      if (inMemory !== null) return inMemory;
      const store = storage();
      let stored: string | null = null;
      try {
        stored = store?.getItem(ACCOUNT_STORAGE_KEY) ?? null;
      } catch {
        return null;
      }
      if (stored === null || stored === '') return null;
      const account = readAccountRecord(await deps.open(stored));
      if (account === null) return null;
      held = account.token;
      // A record from before sealing holds the token in the clear: seal it now rather than
      // waiting for the next link, which may never come.
      if (stored.startsWith('{')) await writeSealed(account, false);
      return account;
    },
    async put(account) {
      inMemory = account;
      held = account.token;
      await writeSealed(account, true);
    },
    remove() {
      inMemory = null;
      held = null;
      try {
        storage()?.removeItem(ACCOUNT_STORAGE_KEY);
      } catch {
        // No storage: nothing was kept there.
      }
    },
    heldToken: () => held,
  };
}
