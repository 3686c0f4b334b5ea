// Project memory: per repository root, when the user was first and last there, how often they
// came back, and the last answers of read-only lookups made against their MCP servers, so the
// assistant can say what changed since the last visit instead of repeating itself.
//
// One loaded copy per window, shared by every caller; every change is made to it at once and
// written a second after the last change, sealed with the installation's data key. Nothing is
// kept while the `rememberProjects` setting is off. Sealing fails closed: without the data key
// nothing is written, never the plain document.
import { invoke } from '../bridge/commands';
import { openFromStorage, sealForStorage } from '../settings/sealedStorage';
import { compactAndTrim, estimateTokens } from './contextBudget';

export interface CachedLookup {
  server: string;
  tool: string;
  query: string;
  fetchedAt: number;
  text: string;
}

export interface ProjectMemory {
  root: string;
  name: string;
  firstSeenAt: number;
  lastSeenAt: number;
  visits: number;
  lookups: CachedLookup[];
}

export interface ProjectCacheDocument {
  version: 1;
  projects: ProjectMemory[];
}

export interface MemoryOptions {
  /** The `rememberProjects` setting. */
  enabled: boolean;
  /** The `projectMemoryDays` setting. */
  retentionDays: number;
}

export const MAX_PROJECTS = 40;
export const MAX_LOOKUPS = 10;
export const LOOKUP_TOKENS = 400;
export const DEFAULT_LOOKUP_AGE_MS = 6 * 60 * 60 * 1000;
export const SAVE_DELAY_MS = 1000;
const DAY_MS = 86_400_000;

export interface ProjectMemoryDependencies {
  read(): Promise<string | null>;
  write(contents: string): Promise<unknown>;
  clear(): Promise<unknown>;
  seal(text: string): Promise<string>;
  open(text: string): Promise<string>;
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

const emptyDocument = (): ProjectCacheDocument => ({ version: 1, projects: [] });

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const finite = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

function readLookup(value: unknown): CachedLookup | null {
  if (!isRecord(value)) return null;
  const { server, tool, query, text } = value;
  if (typeof server !== 'string' || typeof tool !== 'string') return null;
  if (typeof query !== 'string' || typeof text !== 'string') return null;
  return { server, tool, query, text, fetchedAt: finite(value.fetchedAt, 0) };
}

function readProject(value: unknown): ProjectMemory | null {
  if (!isRecord(value) || typeof value.root !== 'string' || value.root === '') return null;
  const lookups = Array.isArray(value.lookups) ? value.lookups : [];
  return {
    root: value.root,
    name: typeof value.name === 'string' ? value.name : lastComponent(value.root),
    firstSeenAt: finite(value.firstSeenAt, 0),
    lastSeenAt: finite(value.lastSeenAt, 0),
    visits: Math.max(1, Math.floor(finite(value.visits, 1))),
    lookups: lookups.map(readLookup).filter((lookup): lookup is CachedLookup => lookup !== null),
  };
}

/** The document in a stored text; anything else than version 1 with a list is the empty one. */
export function parseProjectCache(text: string | null): ProjectCacheDocument {
  if (text === null) return emptyDocument();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return emptyDocument();
  }
  if (!isRecord(value) || value.version !== 1 || !Array.isArray(value.projects)) {
    return emptyDocument();
  }
  const projects = value.projects
    .map(readProject)
    .filter((project): project is ProjectMemory => project !== null);
  return { version: 1, projects };
}

/** Drops projects not seen within the retention, keeps the newest 40 and their newest 10 lookups. */
export function pruneProjectCache(
  document: ProjectCacheDocument,
  now: number,
  retentionDays: number,
): ProjectCacheDocument {
  const cutOff = now - retentionDays * DAY_MS;
  const projects = document.projects
    .filter((project) => project.lastSeenAt >= cutOff)
    .sort((a, b) => b.lastSeenAt - a.lastSeenAt)
    .slice(0, MAX_PROJECTS)
    .map((project) => ({
      ...project,
      lookups: [...project.lookups].sort((a, b) => b.fetchedAt - a.fetchedAt).slice(0, MAX_LOOKUPS),
    }));
  return { version: 1, projects };
}

function lastComponent(root: string): string {
  const parts = root.split('/').filter((part) => part !== '');
  return parts.at(-1) ?? root;
}

const lookupKey = (lookup: { server: string; tool: string; query: string }) =>
  `${lookup.server}:${lookup.tool}:${lookup.query}`;

const trimmedLines = (text: string) =>
  text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');

export interface ProjectMemoryStore {
  loadProjectCache(): Promise<ProjectCacheDocument>;
  recordProjectVisit(root: string, name: string, options: MemoryOptions): Promise<void>;
  findProject(root: string, options: MemoryOptions): Promise<ProjectMemory | null>;
  getCachedLookup(
    root: string,
    key: { server: string; tool: string; query: string },
    options: MemoryOptions,
    maxAgeMs?: number,
  ): Promise<CachedLookup | null>;
  storeLookup(
    root: string,
    lookup: { server: string; tool: string; query: string; text: string },
    options: MemoryOptions,
  ): Promise<{ newLines: string[]; isFirstFetch: boolean }>;
  projectSummaryLine(root: string, options: MemoryOptions): Promise<string>;
  projectMemoryStats(options: MemoryOptions): Promise<{ projects: number; tokens: number }>;
  forgetAllProjects(): Promise<void>;
}

export function createProjectMemory(deps: ProjectMemoryDependencies): ProjectMemoryStore {
  let loaded: ProjectCacheDocument | null = null;
  let loading: Promise<ProjectCacheDocument> | null = null;
  let pendingSave: unknown = null;
  let retentionDays = 30;

  async function readStored(): Promise<ProjectCacheDocument> {
    try {
      const text = await deps.read();
      return parseProjectCache(text === null ? null : await deps.open(text));
    } catch {
      return emptyDocument();
    }
  }

  function loadProjectCache(): Promise<ProjectCacheDocument> {
    if (loaded) return Promise.resolve(loaded);
    loading ??= readStored().then((document) => {
      // A forget that came while the file was read wins over what was read.
      loaded ??= document;
      loading = null;
      return loaded;
    });
    return loading;
  }

  async function save(): Promise<void> {
    if (!loaded) return;
    loaded = pruneProjectCache(loaded, deps.now(), retentionDays);
    try {
      await deps.write(await deps.seal(JSON.stringify(loaded)));
    } catch {
      // Lost since the last good save; the file on disk stays whole (it is only replaced).
    }
  }

  function scheduleSave(options: MemoryOptions): void {
    retentionDays = options.retentionDays;
    if (pendingSave !== null) deps.clearTimer(pendingSave);
    pendingSave = deps.setTimer(() => {
      pendingSave = null;
      void save();
    }, SAVE_DELAY_MS);
  }

  const off = (root: string, options: MemoryOptions) => !options.enabled || root === '';

  async function findProject(root: string, options: MemoryOptions) {
    if (off(root, options)) return null;
    const document = await loadProjectCache();
    return document.projects.find((project) => project.root === root) ?? null;
  }

  return {
    loadProjectCache,

    async recordProjectVisit(root, name, options) {
      if (off(root, options)) return;
      const document = await loadProjectCache();
      const now = deps.now();
      const project = document.projects.find((entry) => entry.root === root);
      if (project) {
        project.lastSeenAt = now;
        project.visits += 1;
        if (name !== '') project.name = name;
      } else {
        document.projects.push({
          root,
          name: name !== '' ? name : lastComponent(root),
          firstSeenAt: now,
          lastSeenAt: now,
          visits: 1,
          lookups: [],
        });
      }
      scheduleSave(options);
    },

    findProject,

    async getCachedLookup(root, key, options, maxAgeMs = DEFAULT_LOOKUP_AGE_MS) {
      const project = await findProject(root, options);
      const found = project?.lookups.find((lookup) => lookupKey(lookup) === lookupKey(key));
      if (!found || deps.now() - found.fetchedAt > maxAgeMs) return null;
      return found;
    },

    async storeLookup(root, lookup, options) {
      const text = compactAndTrim(lookup.text, LOOKUP_TOKENS, 'head');
      if (off(root, options)) return { newLines: [], isFirstFetch: true };
      const document = await loadProjectCache();
      const now = deps.now();
      let project = document.projects.find((entry) => entry.root === root);
      if (!project) {
        project = {
          root,
          name: lastComponent(root),
          firstSeenAt: now,
          lastSeenAt: now,
          visits: 1,
          lookups: [],
        };
        document.projects.push(project);
      }
      const key = lookupKey(lookup);
      const earlier = project.lookups.find((entry) => lookupKey(entry) === key);
      const known = new Set(earlier ? trimmedLines(earlier.text) : []);
      const newLines = earlier ? trimmedLines(text).filter((line) => !known.has(line)) : [];
      project.lookups = [
        { server: lookup.server, tool: lookup.tool, query: lookup.query, fetchedAt: now, text },
        ...project.lookups.filter((entry) => lookupKey(entry) !== key),
      ];
      project.lastSeenAt = now;
      scheduleSave(options);
      return { newLines, isFirstFetch: !earlier };
    },

    async projectSummaryLine(root, options) {
      const project = await findProject(root, options);
      if (!project || project.visits < 2) return '';
      const parts = [`${project.name}, worked in ${project.visits} times`];
      const days = Math.round((deps.now() - project.firstSeenAt) / DAY_MS);
      if (days > 0) parts.push(`first seen ${days}d ago`);
      const servers = [...new Set(project.lookups.map((lookup) => lookup.server))];
      if (servers.length > 0) parts.push(`tracked in ${servers.join(', ')}`);
      return parts.join('; ');
    },

    async projectMemoryStats(options) {
      if (!options.enabled) return { projects: 0, tokens: 0 };
      const document = await loadProjectCache();
      const texts = document.projects.flatMap((project) => project.lookups.map((l) => l.text));
      return { projects: document.projects.length, tokens: estimateTokens(texts.join('')) };
    },

    async forgetAllProjects() {
      loaded = emptyDocument();
      if (pendingSave !== null) deps.clearTimer(pendingSave);
      pendingSave = null;
      try {
        await deps.clear();
      } catch {
        // Nothing more to do: the memory in this window is empty either way.
      }
    },
  };
}

let pageMemory: ProjectMemoryStore | undefined;

/** The project memory of this window, over the native bridge and the page's sealed storage. */
export function projectMemory(): ProjectMemoryStore {
  pageMemory ??= createProjectMemory({
    read: () => invoke('project_cache_read'),
    write: (contents) => invoke('project_cache_write', { contents }),
    clear: () => invoke('project_cache_clear'),
    seal: sealForStorage,
    open: openFromStorage,
    now: Date.now,
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  });
  return pageMemory;
}
