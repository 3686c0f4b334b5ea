import { describe, expect, it } from 'vitest';
import {
  answerMcpAsk,
  listPanesForMcp,
  mcpConsentDialog,
  parseMcpAsk,
  screenTextForMcp,
  type McpScreen,
  type McpShellView,
} from './mcpAnswers';

const screenOf = (rows: string[]): McpScreen => ({
  rows: rows.length,
  getVisibleRowText: (row) => rows[row] ?? '',
});

const view: McpShellView = {
  activeTabId: 't2',
  tabs: [
    { id: 't1', title: 'build', activePaneId: 'a', panes: [{ id: 'a', title: 'build' }] },
    {
      id: 't2',
      title: 'T',
      activePaneId: 'c',
      panes: [
        { id: 'b', title: 'P' },
        { id: 'c', title: '  ', filePath: '/x.ts' },
        { id: 'd', title: 'files', treeSeed: '/' },
      ],
    },
    { id: 't3', title: '   ', activePaneId: 'e', panes: [{ id: 'e', title: '' }] },
  ],
  screenFor: (id) => (id === 'a' ? screenOf(['a  ', '', 'b', '', '']) : undefined),
};

describe('listPanesForMcp', () => {
  it('names each pane after its tab unless they agree, and marks the focused one', () => {
    expect(listPanesForMcp(view.tabs, view.activeTabId)).toEqual([
      { id: 'a', title: 'build', kind: 'terminal', focused: false },
      { id: 'b', title: 'T \u2014 P', kind: 'terminal', focused: false },
      { id: 'c', title: 'T \u2014 editor', kind: 'editor', focused: true },
      { id: 'd', title: 'T \u2014 files', kind: 'tree', focused: false },
      { id: 'e', title: 'Tab \u2014 terminal', kind: 'terminal', focused: false },
    ]);
  });
});

describe('answerMcpAsk', () => {
  it.each([
    [
      { id: 1, kind: 'screen', pane: 'a' },
      { id: 1, result: { screen: 'a\n\nb' } },
    ],
    [
      { id: 2, kind: 'screen', pane: 'c' },
      { id: 2, error: 'pane c has no terminal screen' },
    ],
    [
      { id: 3, kind: 'screen' },
      { id: 3, error: 'no pane was named' },
    ],
    [
      { id: 4, kind: 'weather' },
      { id: 4, error: 'pendra cannot answer "weather"' },
    ],
  ])('%j', (question, answer) => {
    expect(answerMcpAsk(question, view)).toEqual(answer);
  });

  it('lists the panes for "panes"', () => {
    const answer = answerMcpAsk({ id: 5, kind: 'panes' }, view);
    expect(answer).toMatchObject({ id: 5, result: { panes: expect.any(Array) } });
  });
});

describe('screenTextForMcp', () => {
  it('keeps blank rows between text and drops them at the bottom', () => {
    expect(screenTextForMcp(screenOf(['', 'x\t ', '', '']))).toBe('\nx');
    expect(screenTextForMcp(screenOf(['', '']))).toBe('');
  });
});

describe('mcpConsentDialog', () => {
  it('names the client, the tab and the pane, with Deny and Allow', () => {
    const dialog = mcpConsentDialog({ id: 9, kind: 'consent', pane: 'b', client: 'claude' }, view);
    expect(dialog?.description).toContain(
      'claude asks to read the pane \u201cP\u201d in the tab \u201cT\u201d',
    );
    expect(dialog?.actions.map((a) => a.label)).toEqual(['Deny', 'Allow']);
  });

  it('asks only in the window that holds the pane', () => {
    expect(mcpConsentDialog({ id: 9, kind: 'consent', pane: 'zz' }, view)).toBeUndefined();
    expect(mcpConsentDialog({ id: 9, kind: 'consent', pane: 'a' }, view)?.description).toMatch(
      /^An agent asks/,
    );
  });
});

describe('parseMcpAsk', () => {
  it('takes only well-formed questions', () => {
    expect(parseMcpAsk({ id: 3, kind: 'screen', pane: 'p', extra: 1 })).toEqual({
      id: 3,
      kind: 'screen',
      pane: 'p',
    });
    for (const bad of [null, 'x', { kind: 'panes' }, { id: -1, kind: 'panes' }, { id: 1 }]) {
      expect(parseMcpAsk(bad)).toBeUndefined();
    }
  });
});
