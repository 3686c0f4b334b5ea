// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { OTHER_KEYBINDINGS, type Keybindings } from '../../common/keybindings/keybindings';
import { CHORD_TIMEOUT_MS } from '../../common/keybindings/keyMatching';
import type { ShellOperations } from '../shellOperations';
import { PendingChordNotice } from './PendingChordNotice';
import { useShellKeyboard, type ShellKeyboardInput } from './useShellKeyboard';

const menu = vi.hoisted(() => ({
  handler: undefined as ((e: { payload: unknown }) => void) | undefined,
}));
vi.mock('../../bridge/events', () => ({
  listen: (event: string, handler: (e: { payload: unknown }) => void) => {
    if (event === 'menu-action') menu.handler = handler;
    return () => {
      menu.handler = undefined;
    };
  },
}));

afterEach(cleanup);
beforeEach(() => {
  vi.useFakeTimers();
  return () => vi.useRealTimers();
});

function operations(calls: string[]): ShellOperations {
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([name, ...args].join(' '));
  return new Proxy({} as ShellOperations, { get: (_t, name) => record(String(name)) });
}

function Shell(props: ShellKeyboardInput) {
  return <PendingChordNotice strokes={useShellKeyboard(props)} />;
}

function mount(bindings: Keybindings = OTHER_KEYBINDINGS) {
  const calls: string[] = [];
  const view = render(
    <Shell
      bindings={bindings}
      fontSize={() => 14}
      isMac={false}
      operations={operations(calls)}
      selectTabAt={(i) => calls.push(`select ${i}`)}
      setFontSize={(size) => calls.push(`font ${size}`)}
    />,
  );
  return { calls, view };
}

/** Presses a key on a text field, as the terminal's input would receive it; true when it got through. */
function press(init: KeyboardEventInit): boolean {
  const field =
    document.body.querySelector('textarea') ??
    document.body.appendChild(document.createElement('textarea'));
  let reached = false;
  field.onkeydown = () => {
    reached = true;
  };
  act(() => {
    field.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
  return reached;
}

const notice = () => document.querySelector('[data-testid=pending-chord]')?.textContent ?? null;

it('runs a binding and keeps the key from the focused view', () => {
  const { calls } = mount();
  expect(press({ key: 'T', ctrlKey: true, shiftKey: true })).toBe(false);
  expect(calls).toEqual(['newTab']);
  // Keys the shell reads get through.
  for (const key of ['p', 'b', '[']) expect(press({ key, ctrlKey: true })).toBe(true);
  expect(calls).toEqual(['newTab']);
});

it('switches tabs with Ctrl+Tab whatever next_tab is bound to', () => {
  const { calls } = mount({ ...OTHER_KEYBINDINGS, next_tab: 'Alt+N', prev_tab: 'Alt+P' });
  expect(press({ key: 'Tab', ctrlKey: true })).toBe(false);
  expect(press({ key: 'Tab', ctrlKey: true, shiftKey: true })).toBe(false);
  expect(calls).toEqual(['cycleTab 1', 'cycleTab -1']);
});

it('waits CHORD_TIMEOUT_MS for the next stroke of a chord, then starts afresh', () => {
  const { calls } = mount({ ...OTHER_KEYBINDINGS, quick_settings: 'Ctrl+Alt+K Ctrl+Alt+S' });
  expect(press({ key: 'k', ctrlKey: true, altKey: true })).toBe(false);
  expect(notice()).toBe('⌃⌥K …');
  // A modifier pressed alone keeps the chord, and the second stroke in time fires it.
  act(() => vi.advanceTimersByTime(CHORD_TIMEOUT_MS - 100));
  press({ key: 'Control', ctrlKey: true });
  press({ key: 's', ctrlKey: true, altKey: true });
  expect(calls).toEqual(['openQuickSettings']);
  expect(notice()).toBeNull();

  // Too late: the notice goes and the same second stroke is no chord any more.
  press({ key: 'k', ctrlKey: true, altKey: true });
  act(() => vi.advanceTimersByTime(CHORD_TIMEOUT_MS));
  expect(notice()).toBeNull();
  expect(press({ key: 's', ctrlKey: true, altKey: true })).toBe(true);
  expect(calls).toEqual(['openQuickSettings']);
});

it('drops a chord for a key that continues nothing and handles that key afresh', () => {
  const { calls } = mount({ ...OTHER_KEYBINDINGS, quick_settings: 'Ctrl+Alt+K Ctrl+Alt+S' });
  press({ key: 'k', ctrlKey: true, altKey: true });
  expect(press({ key: '1', ctrlKey: true })).toBe(false);
  expect(calls).toEqual(['select 0']);
  expect(notice()).toBeNull();
});

it('runs menu actions, the menu quit as closing this window, and clears a chord', () => {
  const { calls } = mount({ ...OTHER_KEYBINDINGS, quick_settings: 'Ctrl+Alt+K Ctrl+Alt+S' });
  press({ key: 'k', ctrlKey: true, altKey: true });
  act(() => menu.handler?.({ payload: 'quit_app' }));
  act(() => menu.handler?.({ payload: 'split_vertical' }));
  act(() => menu.handler?.({ payload: 'not_an_action' }));
  expect(calls).toEqual(['closeWindow', 'splitActivePane vertical']);
  expect(notice()).toBeNull();
});

it('removes its listeners when the shell goes', () => {
  const { calls, view } = mount();
  view.unmount();
  expect(press({ key: 'T', ctrlKey: true, shiftKey: true })).toBe(true);
  expect(calls).toEqual([]);
  expect(menu.handler).toBeUndefined();
});
