// @vitest-environment jsdom
// The questions on an agent command typed in a terminal: what reaches the pane's shell for each
// answer, with the native hand-off answered by a fake.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, fail, type FakeNative } from '../../agents/git/fakeNative';
import { getDefaultSettings } from '../../settings/defaults';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import { useAgentCommandPrompts, type DetectedAgentCommand } from './useAgentCommandPrompts';

let native: FakeNative;
let written: string[];
let settings: SettingsDocument;

beforeEach(() => {
  written = [];
  settings = getDefaultSettings();
  native = fakeNative({
    mcp_agent_injection: () => ({
      args: ['--mcp-config', '/cfg/agent mcp.json'],
      env: {},
      path: '/cfg/agent mcp.json',
    }),
  });
  window.__PENDRA__ = native.bridge;
});

afterEach(cleanup);

function Harness(props: {
  onReady(handle: (command: DetectedAgentCommand) => boolean): void;
  updateSettings(patch: Partial<SettingsDocument>): void;
  openLauncherAt(folder: string | undefined): void;
}) {
  const prompts = useAgentCommandPrompts({
    settings: () => settings,
    updateSettings: props.updateSettings,
    writer: (paneId) =>
      paneId === 'p1' ? (bytes) => written.push(new TextDecoder().decode(bytes)) : undefined,
    paneFolder: () => '/home/u/project',
    openLauncherAt: props.openLauncherAt,
  });
  props.onReady((command) => prompts.handleAgentCommand('p1', command));
  return prompts.promptsElement;
}

function setup() {
  let handle: (command: DetectedAgentCommand) => boolean = () => false;
  const updateSettings = vi.fn((patch: Partial<SettingsDocument>) => {
    settings = { ...settings, ...patch };
  });
  const openLauncherAt = vi.fn();
  render(
    <Harness
      onReady={(h) => (handle = h)}
      updateSettings={updateSettings}
      openLauncherAt={openLauncherAt}
    />,
  );
  const type = (typedLine: string) => {
    const binary = typedLine.split(' ')[0] ?? '';
    const runtimeId = { claude: 'claude-code', opencode: 'opencode' }[binary] ?? binary;
    // The pane calls in from its key handler, outside React's own events.
    let taken = false;
    act(() => {
      taken = handle({ runtimeId, binary, typedLine });
    });
    return taken;
  };
  return { type, updateSettings, openLauncherAt };
}

describe('with context sources chosen', () => {
  beforeEach(() => {
    settings = { ...settings, aiContextServers: ['fs', 'jira'] };
  });

  it('appends the quoted hand-off at once when always attaching', async () => {
    settings.attachContextToCliAgents = 'always';
    const { type } = setup();
    expect(type('claude')).toBe(true);
    await waitFor(() => expect(written).toEqual([" --mcp-config '/cfg/agent mcp.json'\r"]));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(native.callsOf('mcp_agent_injection')).toEqual([
      { servers: ['fs', 'jira'], runtime: 'claude-code' },
    ]);
  });

  it.each([
    ['Attach context', true, " --mcp-config '/cfg/agent mcp.json'\r", 'always'],
    ['Run without context', true, '\r', 'never'],
    ['Attach context', false, " --mcp-config '/cfg/agent mcp.json'\r", undefined],
  ])('asks first; %s (remember %s)', async (button, remember, bytes, stored) => {
    const { type, updateSettings } = setup();
    expect(type('claude')).toBe(true);
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Sources: fs, jira');
    expect(written).toEqual([]);
    if (remember) fireEvent.click(screen.getByRole('checkbox', { name: 'Remember this choice' }));
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(written).toEqual([bytes]));
    if (stored === undefined) expect(updateSettings).not.toHaveBeenCalled();
    else expect(updateSettings).toHaveBeenCalledWith({ attachContextToCliAgents: stored });
  });

  it('runs the command without context when the question is closed', async () => {
    const { type } = setup();
    type('claude');
    await screen.findByRole('dialog');
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(written).toEqual(['\r']));
  });

  it.each([
    [
      'a hand-off with a variable types the line again behind the assignment',
      () => ({ args: [], env: { OPENCODE_CONFIG: "/cfg/it's.json" }, path: null }),
      ["\x15OPENCODE_CONFIG='/cfg/it'\\''s.json' opencode\r"],
    ],
    ['a failed hand-off still runs the line', () => fail('no server enabled'), ['\r']],
  ])('%s', async (_, answer, bytes) => {
    settings.attachContextToCliAgents = 'always';
    native.handlers.mcp_agent_injection = answer;
    const { type } = setup();
    type('opencode');
    await waitFor(() => expect(written).toEqual(bytes));
  });

  it('leaves a piped line to the shell question of running it as an agent', async () => {
    const { type } = setup();
    type('claude | tee log');
    expect((await screen.findByRole('dialog')).textContent).toContain('as an agent?');
  });
});

describe('without context sources', () => {
  it.each([
    ['Dismiss', '\r', false],
    ['Open agent launcher', '\x15', true],
  ])('offers to run it as an agent; %s', async (button, bytes, launches) => {
    const { type, openLauncherAt } = setup();
    expect(type('claude')).toBe(true);
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain(
      'Local working directory will pre-fill to /home/u/project.',
    );
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(written).toEqual([bytes]);
    expect(openLauncherAt.mock.calls).toEqual(launches ? [['/home/u/project']] : []);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('closing the question leaves the line typed, and a dismissal for good is kept', async () => {
    const { type, updateSettings } = setup();
    type('claude');
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByRole('checkbox', { name: "Don't show this again" }));
    expect(updateSettings).toHaveBeenCalledWith({ agentSuggestionsDismissed: true });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(written).toEqual([]);
    expect(type('claude')).toBe(false);
  });
});
