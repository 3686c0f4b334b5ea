import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AssistantHooks } from '../ai/assistantHooks';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { testTerminal, type TestTerminal } from '../terminal/core/testTerminal';
import type { NotificationService } from '../terminal/runs/backgroundNotification';
import {
  REPO_CONTEXT_DEBOUNCE_MS,
  TerminalWiring,
  type WiringDependencies,
} from './terminalWiring';

const osc = (body: string) => `\x1b]${body}\x07`;
const run = (t: TestTerminal, line: string, code: number) =>
  t.write(`${osc('133;A')}$ ${osc('133;B')}${line}\r\n${osc('133;C')}${osc(`133;D;${code}`)}`);

function setup(
  overrides: Partial<WiringDependencies> = {},
  settings: Partial<SettingsDocument> = {},
) {
  const screens = new Map([
    ['front', testTerminal(10, 40)],
    ['back', testTerminal(10, 40)],
  ]);
  const shown: [string, string][] = [];
  const notifications: NotificationService = {
    permission: () => 'granted',
    requestPermission: async () => 'granted',
    show: (title, body) => void shown.push([title, body]),
  };
  const hooks: AssistantHooks = {
    classifyFailedCommand: (r) =>
      r.exitCode === 0
        ? null
        : {
            runId: r.id,
            kind: 'runtime_error',
            title: '',
            summary: '',
            excerpt: '',
            suggestedPrompt: '',
          },
    suggestFromRun: vi.fn(),
    suggestRepoContext: vi.fn(),
  };
  const repoRoot = vi.fn(async (folder: string) => {
    if (folder.startsWith('/repo')) return '/repo/pendra/';
    throw new Error('not a git repository');
  });
  const wiring = new TerminalWiring({
    screens: () => [...screens].map(([id, t]) => [id, t.screen] as const),
    settings: () => ({ ...DEFAULT_SETTINGS, ...settings }) as SettingsDocument,
    activePaneId: () => 'front',
    tabTitleOf: (paneId) => (paneId === 'back' ? 'server' : 'main'),
    history: () => [],
    hooks: () => hooks,
    notifications: () => notifications,
    repoRoot,
    now: () => 1000,
    ...overrides,
  });
  return { wiring, screens, shown, hooks, repoRoot };
}

describe('TerminalWiring', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('a run in the pane in front does not notify; one behind does, with its tab title', async () => {
    const { wiring, screens, shown, hooks } = setup();
    run(screens.get('front')!, 'make', 0);
    run(screens.get('back')!, 'npm test', 3);
    const { runs, issues } = wiring.tick();
    await vi.runAllTimersAsync();
    expect(runs.map((r) => r.command)).toEqual(['npm test', 'make']);
    expect(shown).toEqual([['server', 'Background command exited with code 3.']]);
    expect([...issues].map(([pane, issue]) => [pane, issue?.kind ?? null])).toEqual([
      ['front', null],
      ['back', 'runtime_error'],
    ]);
    expect(hooks.suggestFromRun).toHaveBeenCalledTimes(2);
    expect(wiring.tick().runs).toEqual([]);
  });

  test('two folder changes within 1.5 s lead to one lookup, for the later one', async () => {
    const { wiring, hooks, repoRoot } = setup({}, { aiContextServers: ['git'] });
    wiring.scheduleRepoContext('front', '/elsewhere');
    vi.advanceTimersByTime(1000);
    wiring.scheduleRepoContext('back', '/repo/pendra/src');
    await vi.advanceTimersByTimeAsync(REPO_CONTEXT_DEBOUNCE_MS);
    expect(repoRoot.mock.calls).toEqual([['/repo/pendra/src']]);
    expect(hooks.suggestRepoContext).toHaveBeenCalledWith(
      expect.objectContaining({ paneId: 'back', cwd: '/repo/pendra/', repoName: 'pendra' }),
    );
    // The root is remembered per folder.
    wiring.scheduleRepoContext('back', '/repo/pendra/src');
    await vi.advanceTimersByTimeAsync(REPO_CONTEXT_DEBOUNCE_MS);
    expect(repoRoot).toHaveBeenCalledOnce();
  });

  test.each([
    ['no context servers', {}],
    ['suggestions off', { aiContextServers: ['git'], aiAutoSuggestions: false }],
  ])('no repository lookup with %s', async (_name, settings) => {
    const { wiring, repoRoot } = setup({}, settings);
    wiring.scheduleRepoContext('front', '/repo/pendra');
    await vi.advanceTimersByTimeAsync(REPO_CONTEXT_DEBOUNCE_MS * 2);
    expect(repoRoot).not.toHaveBeenCalled();
  });

  test('without an assistant nothing is asked of one, and runs are still made', () => {
    const { wiring, screens, repoRoot } = setup(
      { hooks: () => ({}) },
      { aiContextServers: ['git'] },
    );
    run(screens.get('front')!, 'false', 1);
    expect(wiring.tick().issues.get('front')).toBeNull();
    wiring.scheduleRepoContext('front', '/repo/pendra');
    vi.advanceTimersByTime(REPO_CONTEXT_DEBOUNCE_MS * 2);
    expect(repoRoot).not.toHaveBeenCalled();
  });
});
