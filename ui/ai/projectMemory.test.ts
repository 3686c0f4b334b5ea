import { describe, expect, it } from 'vitest';
import {
  createProjectMemory,
  parseProjectCache,
  SAVE_DELAY_MS,
  type MemoryOptions,
  type ProjectMemoryDependencies,
} from './projectMemory';

const DAY = 86_400_000;
const on: MemoryOptions = { enabled: true, retentionDays: 30 };
const off: MemoryOptions = { enabled: false, retentionDays: 30 };

/** A memory over a fake file, a fake clock and timers run by hand; sealing marks the text. */
function memory(stored: string | null = null, sealing: 'works' | 'no key' = 'works') {
  const file = { text: stored, writes: 0, clears: 0 };
  const timers = new Map<number, () => void>();
  let next = 1;
  const clock = { now: 100 * DAY };
  const deps: ProjectMemoryDependencies = {
    read: async () => file.text,
    write: async (contents) => {
      file.text = contents;
      file.writes += 1;
    },
    clear: async () => {
      file.text = null;
      file.clears += 1;
    },
    seal: async (text) => {
      if (sealing === 'no key') throw new Error('data key unavailable');
      return `sealed:${text}`;
    },
    open: async (text) => (text.startsWith('sealed:') ? text.slice(7) : text),
    now: () => clock.now,
    setTimer: (run) => {
      timers.set(next, run);
      return next++;
    },
    clearTimer: (timer) => timers.delete(timer as number),
  };
  const flush = async () => {
    const due = [...timers.values()];
    timers.clear();
    due.forEach((run) => run());
    await new Promise((done) => setTimeout(done, 0));
  };
  const saved = () => parseProjectCache(file.text === null ? null : file.text.slice(7));
  return { store: createProjectMemory(deps), file, clock, flush, saved, timers };
}

describe('project memory', () => {
  it.each([
    ['no file', null],
    ['not JSON', '{'],
    ['another version', '{"version":2,"projects":[]}'],
    ['projects not a list', '{"version":1,"projects":{}}'],
  ])('starts empty from %s', async (_, text) => {
    const { store } = memory(text);
    expect(await store.loadProjectCache()).toEqual({ version: 1, projects: [] });
  });

  it('counts visits, saves once a second after the last change, sealed, and reads them back', async () => {
    const { store, file, clock, flush, saved } = memory();
    await store.recordProjectVisit('/src/app', 'app', on);
    clock.now += DAY * 4;
    await store.recordProjectVisit('/src/app', '', on);
    await store.recordProjectVisit('/src/app', 'App', on);
    expect(file.writes).toBe(0);
    await flush();
    expect(file.writes).toBe(1);
    expect(file.text?.startsWith('sealed:')).toBe(true);
    expect(saved().projects).toMatchObject([
      { root: '/src/app', name: 'App', visits: 3, firstSeenAt: 100 * DAY, lastSeenAt: 104 * DAY },
    ]);
    const again = memory(file.text);
    expect((await again.store.findProject('/src/app', on))?.visits).toBe(3);
    expect(SAVE_DELAY_MS).toBe(1000);
  });

  it('stores lookups: the second answer of a key lists only its new lines', async () => {
    const { store, flush, saved } = memory();
    const key = { server: 'github', tool: 'list_issues', query: 'repo:app' };
    expect(await store.storeLookup('/src/app', { ...key, text: '#1 crash\n#2 typo' }, on)).toEqual({
      newLines: [],
      isFirstFetch: true,
    });
    expect(
      await store.storeLookup('/src/app', { ...key, text: '  #2 typo\n#3 leak\n\n#1 crash' }, on),
    ).toEqual({ newLines: ['#3 leak'], isFirstFetch: false });
    expect(await store.getCachedLookup('/src/app', key, on)).toMatchObject({
      text: expect.stringContaining('#3 leak'),
    });
    await flush();
    expect(saved().projects[0]?.lookups).toHaveLength(1);
    expect(saved().projects[0]?.name).toBe('app');
  });

  it('keeps nothing while memory is off', async () => {
    const { store, file, flush } = memory();
    await store.recordProjectVisit('/src/app', 'app', off);
    expect(
      await store.storeLookup('/src/app', { server: 's', tool: 't', query: 'q', text: 'a' }, off),
    ).toEqual({ newLines: [], isFirstFetch: true });
    await flush();
    expect(file.writes).toBe(0);
    expect(await store.projectMemoryStats(off)).toEqual({ projects: 0, tokens: 0 });
  });

  it('writes nothing in plain text when the data key cannot be had', async () => {
    const { store, file, flush } = memory(null, 'no key');
    await store.recordProjectVisit('/src/app', 'app', on);
    await flush();
    expect(file.writes).toBe(0);
  });

  it('drops projects past the retention and keeps the newest 40 with their newest 10 lookups', async () => {
    const { store, clock, flush, saved } = memory();
    await store.recordProjectVisit('/old', 'old', on);
    clock.now += 31 * DAY;
    for (let i = 0; i < 45; i++) {
      clock.now += 1000;
      await store.recordProjectVisit(`/p${i}`, '', on);
    }
    for (let i = 0; i < 12; i++) {
      clock.now += 1000;
      await store.storeLookup('/p44', { server: 's', tool: 't', query: `q${i}`, text: 'x' }, on);
    }
    await flush();
    const projects = saved().projects;
    expect(projects).toHaveLength(40);
    expect(projects[0]?.root).toBe('/p44');
    expect(projects.some((project) => project.root === '/old')).toBe(false);
    expect(projects[0]?.lookups.map((lookup) => lookup.query)).toEqual([
      'q11',
      'q10',
      'q9',
      'q8',
      'q7',
      'q6',
      'q5',
      'q4',
      'q3',
      'q2',
    ]);
  });

  it('summarises a project seen more than once, and stale lookups are not handed out', async () => {
    const { store, clock } = memory();
    await store.recordProjectVisit('/src/app', 'app', on);
    await store.storeLookup('/src/app', { server: 'a', tool: 't', query: 'q', text: 'x' }, on);
    await store.storeLookup('/src/app', { server: 'b', tool: 't', query: 'q', text: 'y' }, on);
    expect(await store.projectSummaryLine('/src/app', on)).toBe('');
    clock.now += 4 * DAY;
    await store.recordProjectVisit('/src/app', 'app', on);
    await store.recordProjectVisit('/src/app', 'app', on);
    expect(await store.projectSummaryLine('/src/app', on)).toBe(
      'app, worked in 3 times; first seen 4d ago; tracked in b, a',
    );
    expect(
      await store.getCachedLookup('/src/app', { server: 'a', tool: 't', query: 'q' }, on),
    ).toBeNull();
  });

  it('forgets everything: the file goes, a pending save is dropped', async () => {
    const { store, file, flush } = memory();
    await store.recordProjectVisit('/src/app', 'app', on);
    await store.forgetAllProjects();
    await flush();
    expect(file.writes).toBe(0);
    expect(file.clears).toBe(1);
    expect(await store.projectMemoryStats(on)).toEqual({ projects: 0, tokens: 0 });
  });
});
