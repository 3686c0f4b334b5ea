import { describe, expect, it } from 'vitest';
import type { CommandRun } from '../../terminal/runs/CommandRun';
import { sessionFactsForTab, sessionSummarySpec } from './sessionSummary';
import { buildTerminalTab } from './tab';

describe('the mirrored session summary', () => {
  it('names the commands, the first folder and at most eight milestones', () => {
    const desc = sessionSummarySpec({
      title: 'api server',
      directories: ['/home/me/api', '/tmp'],
      commandCount: 12,
      milestones: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'],
    });
    expect(desc.id).toBe('session-handoff');
    expect(desc.title).toBe('api server');
    expect(desc.description).toBe(
      '12 commands in /home/me/api \n\nNotable:\n· a\n· b\n· c\n· d\n· e\n· f\n· g\n· h',
    );
    expect(desc.actions).toEqual([{ id: 'close', label: 'Close', primary: true }]);
  });

  it('falls back to "Session summary" and leaves out what the facts do not name', () => {
    const desc = sessionSummarySpec({ directories: [], commandCount: 0, milestones: [] });
    expect(desc.title).toBe('Session summary');
    expect(desc.description).toBe('0 commands');
  });
});

describe('the facts of a tab', () => {
  const run = (paneId: string, command: string): CommandRun => ({
    id: command,
    paneId,
    command,
    promptLine: '$ ',
    cwd: '/src',
    startedAt: 1,
    finishedAt: 2,
    exitCode: 0,
    outputExcerpt: '',
    title: '',
  });

  it("reads only the tab's panes, under its given title; an empty history still gives facts", () => {
    const tab = { ...buildTerminalTab(1, '/src'), customTitle: 'release' };
    const pane = tab.activePaneId;
    const facts = sessionFactsForTab(tab, [run(pane, 'git tag v1'), run('elsewhere', 'make')]);
    expect(facts).toMatchObject({ title: 'release', commandCount: 1, milestones: ['git tag v1'] });
    expect(sessionFactsForTab(buildTerminalTab(2), [], 42)).toMatchObject({
      commandCount: 0,
      startedAt: 42,
      endedAt: 42,
      milestones: [],
    });
  });
});
