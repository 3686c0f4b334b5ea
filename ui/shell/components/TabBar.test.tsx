// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BUILT_IN_THEMES } from '../../settings/themes';
import type { Tab } from '../model/tab';
import { h, leaf } from '../model/testTrees';
import { shellToolButtons } from './shellTools';
import { TabBar, TabBarSpace, type TabBarProps } from './TabBar';
import { placeTabMenu, tabMenuEntries } from './TabMenu';
import { workspaceLetter } from './WorkspaceRail';

afterEach(cleanup);
// jsdom lays nothing out and has no scrolling.
Element.prototype.scrollIntoView = () => {};
Element.prototype.scrollTo = () => {};

const theme = Object.values(BUILT_IN_THEMES)[0]!;

function tab(id: string, fields: Partial<Tab> = {}): Tab {
  return {
    id,
    title: `Terminal ${id}`,
    kind: 'terminal',
    paneTree: leaf(`p${id}`),
    activePaneId: `p${id}`,
    ...fields,
  };
}

function bar(props: Partial<TabBarProps> = {}) {
  const callbacks = {
    onSidebarWidthChange: vi.fn(),
    onSelectTab: vi.fn(),
    onNewTab: vi.fn(),
    onCloseTab: vi.fn(),
    onReorderTabs: vi.fn(),
    onDuplicateTab: vi.fn(),
    onCopyTabContents: vi.fn(),
    onSplitTab: vi.fn(),
    onClosePane: vi.fn(),
    onRenameTab: vi.fn(),
  };
  const element = (more: Partial<TabBarProps>) => {
    const tabs = more.tabs ?? [tab('1'), tab('2'), tab('3')];
    return (
      <TabBar
        tabs={tabs}
        activeTabId={tabs[0]!.id}
        theme={theme}
        barColor="#000000"
        tabStyle="browser"
        tabBarPosition="top"
        steadyTabs={false}
        sidebarWidth={180}
        {...callbacks}
        {...more}
      />
    );
  };
  const view = render(element(props));
  /** Renders the bar again with other props, as the shell does when its state changes. */
  const update = (more: Partial<TabBarProps>) => view.rerender(element({ ...props, ...more }));
  return { ...callbacks, update };
}

const tabElement = (id: string) => document.querySelector(`[data-tab-id="${id}"]`) as HTMLElement;

describe('TabBar', () => {
  it('names the close control by what it closes', () => {
    bar({ tabs: [tab('1')] });
    expect(document.querySelectorAll('button[aria-label="Close window"]')).toHaveLength(1);
    cleanup();
    bar();
    expect(document.querySelectorAll('button[aria-label="Close tab"]')).toHaveLength(3);
  });

  it('selects on a click and closes on a middle click', () => {
    const calls = bar();
    fireEvent.click(tabElement('2'));
    expect(calls.onSelectTab).toHaveBeenCalledWith('2');
    fireEvent(tabElement('3'), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    expect(calls.onCloseTab).toHaveBeenCalledWith('3');
  });

  it('renames from the tab menu: Enter hands over the text, Escape leaves the name', () => {
    const calls = bar();
    fireEvent.contextMenu(tabElement('2'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    const field = screen.getByRole('textbox', { name: 'Tab name' }) as HTMLInputElement;
    expect(field.value).toBe('Terminal 2');
    fireEvent.change(field, { target: { value: '  build  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(calls.onRenameTab).toHaveBeenCalledWith('2', '  build  ');
    fireEvent.contextMenu(tabElement('1'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Tab name' }), { key: 'Escape' });
    expect(calls.onRenameTab).toHaveBeenCalledTimes(1);
  });

  it('offers Split Right, Split Down and Close Pane from the menu', () => {
    const calls = bar({
      tabs: [tab('1', { paneTree: h([50, 50], leaf('a'), leaf('b')), activePaneId: 'a' })],
    });
    fireEvent.contextMenu(tabElement('1'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Split Down' }));
    expect(calls.onSplitTab).toHaveBeenCalledWith('1', 'horizontal');
    fireEvent.contextMenu(tabElement('1'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Close Pane' }));
    expect(calls.onClosePane).toHaveBeenCalledWith('1');
  });

  it('shimmers a tab with activity unless steadyTabs is on', () => {
    bar({ tabs: [tab('1', { hasActivity: true })] });
    expect(screen.getByTestId('tab-label').className).toContain('tab-activity');
    cleanup();
    bar({ tabs: [tab('1', { hasActivity: true })], steadyTabs: true });
    expect(screen.getByTestId('tab-label').className).not.toContain('tab-activity');
  });

  it('reorders by dragging only once the pointer has moved 4 pixels', () => {
    const calls = bar();
    // Three tabs 100 pixels wide, 2 apart.
    ['1', '2', '3'].forEach((id, i) => {
      tabElement(id).getBoundingClientRect = () =>
        ({
          left: i * 102,
          top: 0,
          width: 100,
          height: 32,
          right: i * 102 + 100,
          bottom: 32,
        }) as DOMRect;
    });
    const move = (x: number) =>
      act(() => void window.dispatchEvent(new MouseEvent('pointermove', { clientX: x })));
    const up = () => act(() => void window.dispatchEvent(new MouseEvent('pointerup', {})));

    fireEvent.pointerDown(tabElement('1'), { button: 0, clientX: 50 });
    move(53);
    up();
    fireEvent.click(tabElement('1'));
    expect(calls.onReorderTabs).not.toHaveBeenCalled();
    expect(calls.onSelectTab).toHaveBeenCalledWith('1');

    fireEvent.pointerDown(tabElement('1'), { button: 0, clientX: 50 });
    for (const x of [60, 120, 180, 240, 262]) move(x);
    up();
    expect(calls.onReorderTabs).toHaveBeenCalledWith(0, 2);
    // The click that ends a drag does not select.
    calls.onSelectTab.mockClear();
    fireEvent.click(tabElement('1'));
    expect(calls.onSelectTab).not.toHaveBeenCalled();
  });

  it('Escape cancels a drag and moves nothing', () => {
    const calls = bar();
    fireEvent.pointerDown(tabElement('1'), { button: 0, clientX: 50 });
    act(() => void window.dispatchEvent(new MouseEvent('pointermove', { clientX: 300 })));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    act(() => void window.dispatchEvent(new MouseEvent('pointerup', {})));
    expect(calls.onReorderTabs).not.toHaveBeenCalled();
  });

  it('shows a too-narrow sidebar at 140 pixels and stores 180 on a double click of its handle', () => {
    const calls = bar({ tabBarPosition: 'left', sidebarWidth: 100 });
    expect(screen.getByTestId('tab-bar').style.width).toBe('140px');
    fireEvent.doubleClick(screen.getByTestId('sidebar-handle'));
    expect(calls.onSidebarWidthChange).toHaveBeenCalledWith(180);
  });
});

// The webview drew `title` attributes as native tooltips that stayed over the tab menu and after
// the tab changed; the bar's tooltips are the page's own and hide on any press or key.
// Each tooltip waits out its delay for real; on a busy machine that takes a while.
describe('the space held for the tab bar', () => {
  // The bar comes one task after the panes; a space of another size would resize every pane
  // when the bar replaces it. jsdom lays nothing out, so the box is read from what sets it.
  const box = (element: Element) => {
    const sizing = ['h-10', 'h-full', 'shrink-0'];
    const classes = [...element.classList].filter((name) => sizing.includes(name)).sort();
    return { classes, width: (element as HTMLElement).style.width };
  };
  it.each([
    ['top', 180],
    ['left', 180],
    ['left', 90],
    ['left', 5000],
  ] as const)('takes the box of the bar on the %s (sidebar width %i)', (position, width) => {
    bar({ tabBarPosition: position, sidebarWidth: width });
    const drawn = box(screen.getByTestId('tab-bar'));
    cleanup();
    render(<TabBarSpace tabBarPosition={position} sidebarWidth={width} />);
    expect(box(screen.getByTestId('tab-bar-space'))).toEqual(drawn);
  });
});

describe('tab bar tooltips', { timeout: 60000 }, () => {
  const tooltip = () => document.querySelector('[role="tooltip"]');
  const hover = async (element: Element, text: string) => {
    fireEvent.pointerEnter(element);
    fireEvent.pointerMove(element);
    await waitFor(() => expect(tooltip()?.textContent).toBe(text), { timeout: 15000 });
  };
  const options = (id: string) =>
    within(tabElement(id)).getByRole('button', { name: 'Tab options' });

  it('leaves no title on the bar for the webview to draw, in both forms', () => {
    const tools = shellToolButtons({ toggleSearch: vi.fn(), openSettings: vi.fn() });
    const tabs = [tab('1', { needsAttention: true }), tab('2', { agentWorking: true })];
    for (const tabBarPosition of ['top', 'left'] as const) {
      bar({ tabs, tools, tabBarPosition });
      expect(screen.getByTestId('tab-bar').querySelectorAll('[title]')).toHaveLength(0);
      cleanup();
    }
  });

  it("hides the hovered tab's tooltip when its menu opens from the options control", async () => {
    bar();
    await hover(tabElement('2'), 'Terminal 2');
    // The options control keeps its press from reaching the tab.
    fireEvent.pointerDown(options('2'));
    fireEvent.click(options('2'));
    expect(screen.getByTestId('tab-menu')).toBeTruthy();
    expect(tooltip()).toBeNull();
  });

  it("shows only the control's tooltip when the pointer lands on a tab's control", () => {
    vi.useFakeTimers();
    try {
      bar();
      fireEvent.pointerEnter(tabElement('2'));
      fireEvent.pointerMove(options('2'));
      act(() => void vi.advanceTimersByTime(2000));
      const shown = [...document.querySelectorAll('[role="tooltip"]')].map((e) => e.textContent);
      expect(shown).toEqual(['Tab options']);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a control's tooltip in place of its tab's, and hides it on a right click", async () => {
    bar();
    await hover(tabElement('2'), 'Terminal 2');
    await hover(options('2'), 'Tab options');
    expect(document.querySelectorAll('[role="tooltip"]')).toHaveLength(1);
    fireEvent.pointerLeave(options('2'));
    expect(tooltip()).toBeNull();
    fireEvent.pointerLeave(tabElement('2'));
    await hover(tabElement('3'), 'Terminal 3');
    fireEvent.pointerDown(tabElement('3'), { button: 2 });
    fireEvent.contextMenu(tabElement('3'));
    expect(screen.getByTestId('tab-menu')).toBeTruthy();
    expect(tooltip()).toBeNull();
  });

  it.each([
    [
      'a click on the tab',
      (id: string) => {
        fireEvent.pointerDown(tabElement(id), { button: 0 });
        fireEvent.click(tabElement(id));
      },
    ],
    [
      'a key that switches tabs',
      () => {
        fireEvent.keyDown(window, { key: 'Tab', ctrlKey: true });
      },
    ],
    [
      'the window losing the focus',
      () => {
        fireEvent.blur(window);
      },
    ],
  ])('hides the tooltip on %s', async (_what, happen) => {
    bar();
    await hover(tabElement('2'), 'Terminal 2');
    happen('2');
    expect(tooltip()).toBeNull();
  });

  it('removes the tooltip with its tab', async () => {
    const { update } = bar();
    await hover(tabElement('2'), 'Terminal 2');
    update({ tabs: [tab('1'), tab('3')] });
    expect(tooltip()).toBeNull();
  });
});

describe('tab menu entries', () => {
  const labels = (t: Tab) => tabMenuEntries(t).map((e) => e?.label ?? '-');

  it.each([
    [
      'a one-pane terminal tab',
      tab('1'),
      [
        'Rename',
        'Duplicate Tab',
        'Copy Contents',
        '-',
        'Split Right',
        'Split Down',
        '-',
        'Close Tab',
      ],
    ],
    [
      'a two-pane terminal tab',
      tab('1', { paneTree: h([50, 50], leaf('a'), leaf('b')) }),
      [
        'Rename',
        'Duplicate Tab',
        'Copy Contents',
        '-',
        'Split Right',
        'Split Down',
        'Close Pane',
        '-',
        'Close Tab',
      ],
    ],
    ['the orchestration tab', tab('1', { kind: 'orchestration' }), ['Rename', '-', 'Close Tab']],
    ['an editor tab', tab('1', { kind: 'editor' }), ['Rename', '-', 'Close Tab']],
  ])('%s', (_what, t, expected) => {
    expect(labels(t)).toEqual(expected);
  });

  it('keeps a 200 by 280 menu 6 pixels inside the window', () => {
    expect(placeTabMenu(900, 600, 960, 640)).toEqual({ left: 754, top: 354 });
    expect(placeTabMenu(-5, 2, 960, 640)).toEqual({ left: 6, top: 6 });
    expect(placeTabMenu(100, 100, 960, 640)).toEqual({ left: 100, top: 100 });
  });
});

describe('workspace tile letters', () => {
  it.each([
    ['  alpha', 'A'],
    ['Default', 'D'],
    ['', '?'],
    ['   ', '?'],
    ['élan', 'É'],
  ])('%j shows %s', (name, letter) => {
    expect(workspaceLetter(name)).toBe(letter);
  });
});

describe('the shell tool buttons', () => {
  // Search worked by its keys only: the bar showed no search button.
  it.each([
    [false, 'Search (Ctrl+Shift+F)', 'Settings (Ctrl+,)'],
    [true, 'Search (Cmd+F)', 'Settings (Cmd+,)'],
  ])('on the Mac %s the bar shows %j and %j, and they act', (mac, search, settings) => {
    const actions = { toggleSearch: vi.fn(), openSettings: vi.fn() };
    bar({ tools: shellToolButtons(actions, mac) });
    fireEvent.click(screen.getByRole('button', { name: search }));
    expect(actions.toggleSearch).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: settings }));
    expect(actions.openSettings).toHaveBeenCalledTimes(1);
  });

  it.each([
    [false, 'AI Assistant (Ctrl+Shift+I / Ctrl+Shift+J)'],
    [true, 'AI Assistant (Cmd+I / Cmd+J)'],
  ])('on the Mac %s the AI button is %j, lit while the panel is open', (mac, name) => {
    for (const open of [false, true]) {
      const actions = { toggleSearch: vi.fn(), openSettings: vi.fn(), toggleAiPanel: vi.fn() };
      bar({ tools: shellToolButtons({ ...actions, aiPanelOpen: open }, mac) });
      const button = screen.getByRole('button', { name });
      expect(button.style.opacity).toBe(open ? '0.9' : '0.4');
      fireEvent.click(button);
      expect(actions.toggleAiPanel).toHaveBeenCalledTimes(1);
      cleanup();
    }
    bar({ tools: shellToolButtons({ toggleSearch: vi.fn(), openSettings: vi.fn() }, mac) });
    expect(screen.queryByRole('button', { name })).toBeNull();
  });

  it.each([
    [{ active: false, unread: true }, true],
    [{ active: true, unread: true }, false],
    [{ active: false, unread: false }, false],
  ])('the orchestration button in state %j shows the unread dot: %s', (state, dot) => {
    const toggle = vi.fn();
    bar({
      tools: shellToolButtons({ toggleSearch: vi.fn(), openSettings: vi.fn() }, false),
      onToggleOrchestration: toggle,
      orchestrationActive: state.active,
      orchestrationUnread: state.unread,
    });
    const names = screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'));
    expect(names.slice(-3)).toEqual([
      'Search (Ctrl+Shift+F)',
      'Agent Orchestration (Ctrl+Shift+O)',
      'Settings (Ctrl+,)',
    ]);
    const button = screen.getByRole('button', { name: /^Agent Orchestration \(Ctrl\+Shift\+O\)/ });
    expect(within(button).queryByRole('img', { name: 'Unread agent activity' }) !== null).toBe(dot);
    fireEvent.click(button);
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  it('offers no orchestration button without its action', () => {
    bar({ tools: shellToolButtons({ toggleSearch: vi.fn(), openSettings: vi.fn() }, false) });
    expect(screen.queryByRole('button', { name: /Agent Orchestration/ })).toBeNull();
  });
});
