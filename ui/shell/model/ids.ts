/** Makes a fresh id for a workspace, tab, pane or split. Injected so tests can use counters. */
export type IdMaker = () => string;

/** Random version-4 UUIDs from the web platform (also present in node 19 and later). */
export const randomId: IdMaker = () => crypto.randomUUID();
