// The workspace store of one window, on the real terminal engine, with the native side faked
// (commands answered from handlers, events delivered to the registered listeners) and fake
// timers for the idle ticker. Each test loads a fresh copy of the module, as a new window does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NativeEvent } from '../bridge/native';
import type { AgentWorkspace } from '../bridge/records';
import { fakeNative, fail, type FakeNative } from './git/fakeNative';
import type { OutputRow } from './outputRows';

const settings = vi.hoisted(() => ({
  current: { agentNotifications: true, encryptAgentTranscripts: true } as Record<string, unknown>,
}));
vi.mock('../settings/settingsStore', () => ({ getSettings: () => settings.current }));

type Store = typeof import('./agentStore');

const T0 = Date.UTC(2026, 0, 1);
// Cross-window messages travel on real time; the tests' timers are fake.
const realSetTimeout = globalThis.setTimeout;

let native: FakeNative;
let listeners: Map<string, ((event: NativeEvent) => void)[]>;
let records: AgentWorkspace[];
let store: Store;
let storage: Map<string, string>;

function workspace(id: string, fields: Partial<AgentWorkspace> = {}): AgentWorkspace {
  return {
    id,
    repoPath: '/repo',
    worktreePath: `/wt/${id}`,
    branch: `pendra/codex/${id}`,
    runtime: 'codex',
    task: `task of ${id}`,
    status: 'running',
    createdAt: T0 - 60_000,
    startedAt: T0 - 60_000,
    ...fields,
  };
}

/** Sends a native event to every window's listeners, as the native side does. */
function emit(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) throw new Error(`no listener for ${event}`);
  for (const handler of handlers) handler({ event, payload, windowLabel: 'main' });
}

const output = (workspaceId: string, data: string) =>
  emit('agent:output', { workspaceId, stream: 'stdout', data });

/** Lets the fake's answers (microtasks) and what they start settle. */
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

const rowTexts = (rows: OutputRow[]) => rows.map((row) => row.map((run) => run.text).join(''));
const notifications = () => native.callsOf('notify_user');

async function loadStore(): Promise<Store> {
  vi.resetModules();
  return import('./agentStore');
}

beforeEach(async () => {
  vi.useFakeTimers({ now: T0 });
  settings.current = { agentNotifications: true, encryptAgentTranscripts: true };
  records = [];
  storage = new Map();
  listeners = new Map();
  native = fakeNative({
    agent_workspace_list: () => records,
    agent_workspace_upsert: (args) => {
      const record = args.workspace as AgentWorkspace;
      records = [...records.filter((r) => r.id !== record.id), record];
      return null;
    },
    agent_workspace_patch: (args) => {
      const index = records.findIndex((r) => r.id === args.id);
      if (index < 0) return fail(`Agent workspace ${String(args.id)} not found`);
      const patched = { ...records[index], ...(args.patch as object) } as AgentWorkspace;
      records[index] = patched;
      return patched;
    },
    agent_workspace_delete: (args) => {
      records = records.filter((r) => r.id !== args.id);
      return null;
    },
    agent_is_running: () => true,
    agent_transcript_load: () => '',
    agent_transcript_clear: () => null,
    agent_kill: () => null,
    agent_spawn: () => 4242,
    notify_user: () => null,
  });
  native.bridge.listen = (event, handler) => {
    listeners.set(event, [...(listeners.get(event) ?? []), handler]);
    return Promise.resolve(listeners.size);
  };
  vi.stubGlobal('window', { __PENDRA__: native.bridge });
  vi.stubGlobal('localStorage', {
    getItem: (key: string) => storage.get(key) ?? null,
    setItem: (key: string, value: string) => void storage.set(key, value),
  });
  store = await loadStore();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('output', () => {
  it('drives the screen and hands out styled rows', async () => {
    await store.ensureAgentEventStream();
    const seen: OutputRow[][] = [];
    store.subscribeWorkspaceRows('w1', (rows) => seen.push(rows));
    await settle();
    output('w1', '\x1b[1;31mred\x1b[0m plain \x1b[38;2;1;2;3mrgb\x1b[0m\r\n');
    output('w1', '\x1b[44m      \x1b[0m\r\n'); // coloured spaces: a blank row
    output('w1', 'wide 漢字 end\r\n\r\n\r\n');
    const rows = seen.at(-1) ?? [];
    expect(rowTexts(rows)).toEqual(['red plain rgb', '', 'wide 漢字 end']);
    const [red, plain, rgb] = rows[0] ?? [];
    expect(red).toMatchObject({ text: 'red', fg: { type: 'indexed', index: 1 } });
    expect(red?.attrs.bold).toBe(true);
    expect(plain).toMatchObject({ text: ' plain ', fg: { type: 'default' } });
    expect(rgb).toMatchObject({ text: 'rgb', fg: { type: 'rgb', r: 1, g: 2, b: 3 } });
    // Both streams and every chunk go to one screen: the rows grew with each chunk.
    expect(seen.length).toBeGreaterThanOrEqual(3);
  });

  it('keeps the newest 1,500 of 3,000 rows', async () => {
    await store.ensureAgentEventStream();
    let last: OutputRow[] = [];
    const text = Array.from({ length: 3000 }, (_, i) => `line ${i + 1}\r\n`).join('');
    output('w1', text);
    store.subscribeWorkspaceRows('w1', (rows) => (last = rows));
    expect(last).toHaveLength(1500);
    expect(rowTexts(last)[0]).toBe('line 1501');
    expect(rowTexts(last).at(-1)).toBe('line 3000');
  });

  it('flushes once per animation frame however many chunks arrive', async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
    await store.ensureAgentEventStream();
    const activity = vi.fn();
    store.subscribeWorkspaceActivity('w1', activity);
    output('w1', 'a\n');
    output('w1', 'b\n');
    output('w1', 'c\n');
    expect(frames).toHaveLength(1);
    frames.shift()?.();
    expect(activity).toHaveBeenCalledTimes(1);
  });

  it('forgets a cleared screen: old listeners hear nothing, new output starts empty', async () => {
    await store.ensureAgentEventStream();
    output('w1', 'before\r\n');
    const rows = vi.fn();
    const activity = vi.fn();
    store.subscribeWorkspaceRows('w1', rows);
    store.subscribeWorkspaceActivity('w1', activity);
    rows.mockClear();
    store.clearWorkspaceOutput('w1');
    await settle();
    expect(native.callsOf('agent_transcript_clear')).toEqual([{ workspaceId: 'w1' }]);
    output('w1', 'after\r\n');
    expect(rows).not.toHaveBeenCalled();
    expect(activity).not.toHaveBeenCalled();
    let fresh: OutputRow[] = [];
    store.subscribeWorkspaceRows('w1', (r) => (fresh = r));
    expect(rowTexts(fresh)).toEqual(['after']);
  });
});

describe('hydration', () => {
  it('shows the transcript once, shared by every subscriber', async () => {
    native.handlers.agent_transcript_load = () => '\x1b[32mearlier\x1b[0m\r\nwork\r\n';
    const first: OutputRow[][] = [];
    const second: OutputRow[][] = [];
    store.subscribeWorkspaceRows('w1', (rows) => first.push(rows));
    store.subscribeWorkspaceRows('w1', (rows) => second.push(rows));
    expect(first).toEqual([]);
    await settle();
    expect(rowTexts(first.at(-1) ?? [])).toEqual(['earlier', 'work']);
    expect(rowTexts(second.at(-1) ?? [])).toEqual(['earlier', 'work']);
    expect(native.callsOf('agent_transcript_load')).toHaveLength(1);
  });

  it('drops the transcript when live output arrives while it loads', async () => {
    let answer: (text: string) => void = () => {};
    native.handlers.agent_transcript_load = () => new Promise<string>((r) => (answer = r));
    await store.ensureAgentEventStream();
    let last: OutputRow[] = [];
    store.subscribeWorkspaceRows('w1', (rows) => (last = rows));
    await settle();
    output('w1', 'live\r\n');
    answer('old transcript\r\n');
    await settle();
    expect(rowTexts(last)).toEqual(['live']);
  });

  it('starts empty when the transcript cannot be read', async () => {
    native.handlers.agent_transcript_load = () => fail('Failed to read transcript');
    const listener = vi.fn();
    store.subscribeWorkspaceRows('w1', listener);
    await settle();
    expect(listener).toHaveBeenCalledWith([]);
  });
});

describe('derived status', () => {
  it.each([
    ['a line 2,400 ms ago', { lineAgo: 2400 }, 'running'],
    ['a line 2,600 ms ago', { lineAgo: 2600 }, 'waiting-input'],
    ['a line exactly 2,500 ms ago', { lineAgo: 2500 }, 'running'],
    ['no output, started 3 s ago', { startedAgo: 3000 }, 'waiting-input'],
    ['no output, started 1 s ago', { startedAgo: 1000 }, 'running'],
    ['no output nor start, created 3 s ago', { createdAgo: 3000 }, 'waiting-input'],
    [
      'a spinner redrawn 100 ms ago, the last line 2,600 ms ago',
      { lineAgo: 2600, spin: 100 },
      'waiting-input',
    ],
  ] as const)('%s: %s', async (_name, c, expected) => {
    await store.ensureAgentEventStream();
    const fields: Partial<AgentWorkspace> = {
      createdAt: T0 - ('createdAgo' in c ? c.createdAgo : 60_000),
      startedAt: 'startedAgo' in c ? T0 - c.startedAgo : 'createdAgo' in c ? null : T0 - 60_000,
    };
    const record = workspace('w1', fields);
    if ('lineAgo' in c) {
      vi.setSystemTime(T0 - c.lineAgo);
      output('w1', 'done\r\n');
    }
    if ('spin' in c) {
      vi.setSystemTime(T0 - c.spin);
      output('w1', '\r⠋ thinking');
    }
    expect(store.effectiveStatus(record, T0)).toBe(expected);
    expect(store.effectiveStatus({ ...record, status: 'paused' }, T0)).toBe('paused');
  });

  it('labels every status', () => {
    expect(store.statusLabel('waiting-input')).toBe('Waiting on input');
    expect(store.statusLabel('archived')).toBe('Archived');
  });
});

describe('idle ticker', () => {
  it('notifies once per idle spell and tells subscribers when a derived status changes', async () => {
    records = [workspace('w1', { startedAt: T0, createdAt: T0, label: '  Fix login  ' })];
    await store.ensureAgentEventStream();
    await store.refreshWorkspaces();
    const lists: AgentWorkspace[][] = [];
    store.subscribeWorkspaces((list) => lists.push(list));
    lists.length = 0;

    await vi.advanceTimersByTimeAsync(6000); // idle from 2.5 s on: one notification
    expect(notifications()).toEqual([{ title: 'Agent waiting on input', body: 'Fix login' }]);
    output('w1', 'working on it\n');
    await vi.advanceTimersByTimeAsync(1000); // busy again: re-armed
    expect(notifications()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000); // idle again: a second notification
    expect(notifications()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000); // still idle: nothing more
    expect(notifications()).toHaveLength(2);
    // Told at the first tick (running seen), then at each change: waiting, running, waiting.
    expect(lists).toHaveLength(4);
    expect(lists[0]).not.toBe(lists[1]);
  });

  it.each([
    ['another workspace open, window visible', { active: 'other', visible: true }, true, true],
    ['this workspace open, window visible', { active: 'w1', visible: true }, false, false],
    ['this workspace open, window hidden', { active: 'w1', visible: false }, true, false],
    ['notifications turned off', { active: null, visible: true, off: true }, false, true],
  ] as const)('%s', async (_name, c, notifies, marksUnread) => {
    vi.stubGlobal('document', { visibilityState: c.visible ? 'visible' : 'hidden' });
    if ('off' in c) settings.current = { ...settings.current, agentNotifications: false };
    records = [workspace('w1', { startedAt: T0 })];
    await store.ensureAgentEventStream();
    await store.refreshWorkspaces();
    store.setActiveOrchestrationWorkspace(c.active);
    let unread: ReadonlySet<string> = new Set();
    store.subscribeUnreadWorkspaces((ids) => (unread = ids));
    await vi.advanceTimersByTimeAsync(4000);
    expect(notifications().length > 0).toBe(notifies);
    expect(unread.has('w1')).toBe(marksUnread);
  });
});

describe('exit', () => {
  it.each([
    ['code 0', { code: 0, error: null }, { status: 'completed', exitCode: 0 }, 'Agent completed'],
    ['code null', { code: null, error: null }, { status: 'errored' }, 'Agent errored'],
    ['code 2', { code: 2, error: null }, { status: 'errored', exitCode: 2 }, 'Agent errored'],
    [
      'an error text',
      { code: null, error: 'wait: No child processes' },
      { status: 'errored', notes: 'wait: No child processes' },
      'Agent errored',
    ],
  ] as const)('%s', async (_name, event, expected, title) => {
    records = [workspace('w1', { task: 'Write the exporter' })];
    await store.ensureAgentEventStream();
    await store.refreshWorkspaces();
    emit('agent:exit', { workspaceId: 'w1', ...event });
    await settle();
    const [patch] = native.callsOf('agent_workspace_patch');
    expect(patch).toEqual({ id: 'w1', patch: { ...expected, completedAt: T0 } });
    expect(notifications()).toEqual([{ title, body: 'Write the exporter' }]);
    expect(JSON.parse(storage.get('pendra-agent-unread-v1') ?? '[]')).toEqual(['w1']);
    expect(store.getCachedWorkspaces()[0]?.status).toBe(expected.status);
  });

  it('changes nothing for a workspace this window has not cached', async () => {
    await store.ensureAgentEventStream();
    emit('agent:exit', { workspaceId: 'elsewhere', code: 0, error: null });
    await settle();
    expect(native.callsOf('agent_workspace_patch')).toEqual([]);
    expect(notifications()).toEqual([]);
  });

  // The stop patches "paused" and the killed process's exit follows; that exit must not turn
  // the record into "errored", whichever of the two arrives first.
  it.each(['exit before the stop patch', 'exit after the stop patch'])(
    'a stop by the user wins: %s',
    async (order) => {
      records = [workspace('w1')];
      await store.ensureAgentEventStream();
      await store.refreshWorkspaces();
      await store.agentKill('w1');
      if (order === 'exit after the stop patch') {
        await store.patchWorkspace('w1', { status: 'paused', completedAt: T0 });
      }
      emit('agent:exit', { workspaceId: 'w1', code: 1, error: null });
      await settle();
      if (order === 'exit before the stop patch') {
        await store.patchWorkspace('w1', { status: 'paused', completedAt: T0 });
      }
      expect(records[0]?.status).toBe('paused');
      expect(store.getCachedWorkspaces()[0]?.status).toBe('paused');
      expect(notifications()).toEqual([]);
    },
  );

  // Every window holding the record patches it on the exit: the one that did not ask for the
  // stop must not write "errored" over the stop.
  it('a stop asked for in another window wins there too', async () => {
    records = [workspace('w1')];
    const otherWindow = await loadStore();
    for (const window of [store, otherWindow]) {
      await window.ensureAgentEventStream();
      await window.refreshWorkspaces();
    }
    const heard = new BroadcastChannel('pendra-agent-stops');
    const told = new Promise((resolve) => heard.addEventListener('message', resolve));
    await store.agentKill('w1');
    await told;
    heard.close();
    await new Promise((resolve) => realSetTimeout(resolve, 50));
    emit('agent:exit', { workspaceId: 'w1', code: 1, error: null });
    await settle();
    const statuses = native
      .callsOf('agent_workspace_patch')
      .map((call) => (call.patch as { status: string }).status);
    expect(statuses).toEqual(['paused', 'paused']);
    expect(records[0]?.status).toBe('paused');
  });

  it('a failed stop leaves the next exit its own status', async () => {
    records = [workspace('w1')];
    native.handlers.agent_kill = () => fail('Agent not running: w1');
    await store.ensureAgentEventStream();
    await store.refreshWorkspaces();
    await expect(store.agentKill('w1')).rejects.toBe('Agent not running: w1');
    emit('agent:exit', { workspaceId: 'w1', code: 1, error: null });
    await settle();
    expect(records[0]?.status).toBe('errored');
  });
});

describe('stale check', () => {
  it('pauses records whose agent ended unseen, keeping an existing completedAt', async () => {
    records = [
      workspace('gone'),
      workspace('gone-done', { status: 'waiting-input', completedAt: T0 - 5 }),
      workspace('alive'),
      workspace('finished', { status: 'completed' }),
    ];
    native.handlers.agent_is_running = (args) => args.workspaceId === 'alive';
    await store.refreshWorkspaces();
    await settle();
    await settle();
    const byId = Object.fromEntries(records.map((r) => [r.id, r]));
    expect(byId.gone).toMatchObject({ status: 'paused', completedAt: T0 });
    expect(byId['gone-done']).toMatchObject({ status: 'paused', completedAt: T0 - 5 });
    expect(byId.alive?.status).toBe('running');
    expect(native.callsOf('agent_is_running').map((a) => a.workspaceId)).toEqual([
      'gone',
      'gone-done',
      'alive',
    ]);
  });

  it('goes on past a record whose check fails', async () => {
    records = [workspace('a'), workspace('b')];
    native.handlers.agent_is_running = (args) =>
      args.workspaceId === 'a' ? fail('State lock: poisoned') : false;
    await store.refreshWorkspaces();
    await settle();
    expect(records.map((r) => r.status)).toEqual(['running', 'paused']);
  });

  // The launcher saves the record as "running" before the agent exists: the refresh inside
  // that save must not ask about it and pause it.
  it('never pauses a record whose launch is in flight', async () => {
    native.handlers.agent_is_running = () => false;
    const launching = workspace('new', { startedAt: T0 - 10 });
    await store.saveWorkspace(launching);
    await settle();
    await store.refreshWorkspaces();
    await settle();
    expect(records[0]?.status).toBe('running');
    expect(native.callsOf('agent_is_running')).toEqual([]);
    await store.agentSpawn({ workspaceId: 'new', binary: 'codex', args: [], cwd: '/wt/new' });
    // Launched since this window loaded: its exit reaches this window, no check needed.
    vi.setSystemTime(T0 + 1000);
    await store.saveWorkspace(workspace('later', { startedAt: T0 + 1000 }));
    await settle();
    expect(native.callsOf('agent_is_running').map((a) => a.workspaceId)).toEqual(['new']);
  });

  // Another window's launch: saved before this window loaded, its bootstrap still running, so
  // the native side knows no agent yet; the bootstrap's output shows it is under way.
  it('leaves alone a record whose output reached this window', async () => {
    records = [workspace('booting')];
    native.handlers.agent_is_running = () => false;
    await store.ensureAgentEventStream();
    output('booting', '$ npm install\r\n');
    await store.refreshWorkspaces();
    await settle();
    expect(records[0]?.status).toBe('running');
    expect(native.callsOf('agent_is_running')).toEqual([]);
  });

  it('runs one check at a time', async () => {
    records = [workspace('w1')];
    let answer: (value: boolean) => void = () => {};
    native.handlers.agent_is_running = () => new Promise<boolean>((r) => (answer = r));
    await store.refreshWorkspaces();
    await store.refreshWorkspaces();
    await settle();
    expect(native.callsOf('agent_is_running')).toHaveLength(1);
    answer(true);
    await settle();
  });
});

describe('cache and unread set', () => {
  it('calls a workspace subscriber only once something was loaded', async () => {
    const listener = vi.fn();
    store.subscribeWorkspaces(listener);
    expect(listener).not.toHaveBeenCalled();
    records = [workspace('w1', { status: 'completed' })];
    await store.refreshWorkspaces();
    expect(listener).toHaveBeenCalledWith([records[0]]);
  });

  it('keeps cache and loaded flag when a refresh fails', async () => {
    native.handlers.agent_workspace_list = () => fail('Failed to parse agents.json: bad');
    const listener = vi.fn();
    store.subscribeWorkspaces(listener);
    await expect(store.refreshWorkspaces()).rejects.toBe('Failed to parse agents.json: bad');
    expect(listener).not.toHaveBeenCalled();
    expect(store.getCachedWorkspaces()).toEqual([]);
  });

  it.each([
    ['an object', '{"a":1}', []],
    ['not JSON', '[a', []],
    ['an array of mixed values', '[1,"a",null,"b"]', ['a', 'b']],
  ])('loads %s as the unread set', async (_name, stored, expected) => {
    storage.set('pendra-agent-unread-v1', stored);
    store = await loadStore();
    let unread: ReadonlySet<string> = new Set();
    store.subscribeUnreadWorkspaces((ids) => (unread = ids));
    expect([...unread]).toEqual(expected);
  });

  it('prunes ids without a record and clears the one opened', async () => {
    storage.set('pendra-agent-unread-v1', '["gone","w1","w2"]');
    store = await loadStore();
    records = [workspace('w1', { status: 'completed' }), workspace('w2', { status: 'completed' })];
    await store.refreshWorkspaces();
    expect(storage.get('pendra-agent-unread-v1')).toBe('["w1","w2"]');
    store.setActiveOrchestrationWorkspace('w1');
    expect(storage.get('pendra-agent-unread-v1')).toBe('["w2"]');
  });

  it('registers the event listeners once for calls that overlap', async () => {
    let registrations = 0;
    const listen = native.bridge.listen;
    native.bridge.listen = (event, handler) => {
      registrations++;
      return listen(event, handler);
    };
    await Promise.all([store.ensureAgentEventStream(), store.ensureAgentEventStream()]);
    await store.ensureAgentEventStream();
    expect(registrations).toBe(2);
  });
});

describe('wrappers', () => {
  it.each([
    [
      'spawn with the settings sealing choice and defaults',
      (s: Store) => s.agentSpawn({ workspaceId: 'w', binary: 'codex', args: ['t'], cwd: '/c' }),
      'agent_spawn',
      {
        workspaceId: 'w',
        binary: 'codex',
        args: ['t'],
        cwd: '/c',
        execution: 'local',
        host: null,
        tmuxSession: null,
        encryptTranscripts: true,
      },
    ],
    [
      'spawn with its own sealing choice and variables',
      (s: Store) =>
        s.agentSpawn({
          workspaceId: 'w',
          binary: 'opencode',
          args: [],
          cwd: '/c',
          env: { OPENCODE_CONFIG: '/p' },
          execution: 'ssh',
          host: 'box',
          encryptTranscripts: false,
        }),
      'agent_spawn',
      {
        workspaceId: 'w',
        binary: 'opencode',
        args: [],
        cwd: '/c',
        env: { OPENCODE_CONFIG: '/p' },
        execution: 'ssh',
        host: 'box',
        tmuxSession: null,
        encryptTranscripts: false,
      },
    ],
    [
      'bootstrap',
      (s: Store) => s.agentBootstrapRun('w', '/wt'),
      'agent_bootstrap_run',
      { workspaceId: 'w', worktreePath: '/wt', host: null, encryptTranscripts: true },
    ],
    [
      'write text as UTF-8 bytes',
      (s: Store) => s.agentWrite('w', 'é\r'),
      'agent_write',
      { workspaceId: 'w', data: [0xc3, 0xa9, 13] },
    ],
    [
      'write bytes',
      (s: Store) => s.agentWrite('w', new Uint8Array([3])),
      'agent_write',
      { workspaceId: 'w', data: [3] },
    ],
    [
      'detect',
      (s: Store) => s.detectRuntimeBinary('claude'),
      'agent_runtime_detect',
      { binary: 'claude', host: null },
    ],
    [
      'worktree root',
      (s: Store) => s.defaultWorktreeRoot('box'),
      'agent_default_worktree_root',
      { host: 'box' },
    ],
    [
      'tmux',
      (s: Store) => s.tmuxSessionAlive('pendra-w'),
      'tmux_session_alive',
      { session: 'pendra-w' },
    ],
    [
      'test notification',
      (s: Store) => s.sendTestNotification(),
      'notify_user',
      {
        title: 'pendra',
        body: "Notifications are working. You'll see one when an agent needs input.",
      },
    ],
  ] as const)('%s', async (_name, call, cmd, sent) => {
    native.handlers[cmd] ??= () => null;
    settings.current = { ...settings.current, encryptAgentTranscripts: true };
    await call(store);
    expect(native.callsOf(cmd)).toEqual([sent]);
  });

  it('passes a failure text through unchanged', async () => {
    native.handlers.notify_user = () => fail('notify-send: not found');
    await expect(store.sendTestNotification()).rejects.toBe('notify-send: not found');
  });

  it('names branches, sessions and ids', () => {
    expect(store.defaultBranchName('claude-code', '3f2a9c1e-0000-4000-8000-000000000000')).toBe(
      'pendra/claude-code/3f2a9c1e',
    );
    expect(store.defaultBranchName('my runtime!', 'ab-cd-ef-gh-ij')).toBe(
      'pendra/my-runtime-/abcdefgh',
    );
    expect(store.tmuxSessionName({ id: 'w1' })).toBe('pendra-w1');
    expect(store.tmuxSessionName({ id: 'w1', tmuxSession: '' })).toBe('');
    expect(store.makeWorkspaceId()).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });
});
