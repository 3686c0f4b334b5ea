// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ToolInfo } from '../bridge/records';
import { getDefaultSettings } from '../settings/defaults';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { HandoffDialog, type HandoffServices } from './HandoffDialog';
import type { SessionFacts } from './sessionFacts';

afterEach(cleanup);

const facts: SessionFacts = {
  title: 'api',
  directories: ['/work/api'],
  startedAt: 0,
  endedAt: new Date(2026, 2, 5).getTime(),
  commandCount: 6,
  milestones: ['git push'],
  unresolved: [],
  branches: [],
};
const tool = (name: string, inputSchema: unknown = {}): ToolInfo => ({
  name,
  description: null,
  inputSchema,
  annotations: null,
});
const TOOLS: Record<string, ToolInfo[]> = {
  docs: [tool('search'), tool('get_issue')],
  chat: [
    tool('search'),
    tool('send_message', { properties: { channel: { type: 'string' }, text: { type: 'string' } } }),
  ],
};

function services(overrides: Partial<HandoffServices> = {}): HandoffServices {
  return {
    write: (_settings, given) =>
      Promise.resolve({ markdown: '## Done\n- pushed the fix', facts: given }),
    save: () => Promise.resolve('/home/me/.config/pendra/handoffs/2026-03-05-api.md'),
    listTools: (server) =>
      server in TOOLS ? Promise.resolve(TOOLS[server] ?? []) : Promise.reject(new Error('gone')),
    callTool: vi.fn(() => Promise.resolve({ text: '', isError: false })),
    copy: vi.fn(),
    openUrl: vi.fn(),
    ...overrides,
  };
}

const settings = {
  ...getDefaultSettings(),
  aiContextServers: ['offline', 'docs', 'chat'],
} as SettingsDocument;

const button = (name: string | RegExp) => screen.getByRole('button', { name });

describe('HandoffDialog', () => {
  it('offers the servers that can take the note and sends it as the tool declares', async () => {
    const given = services();
    render(
      <HandoffDialog open facts={facts} settings={settings} onClose={() => {}} services={given} />,
    );
    await screen.findByText('pushed the fix');
    const send = await screen.findByRole('button', { name: 'Send to chat' });
    expect(screen.queryByRole('button', { name: /Send to (docs|offline)/ })).toBeNull();
    expect(send.getAttribute('title')).toBe('chat.send_message');
    fireEvent.click(send);
    await screen.findByText('Sent to chat.');
    expect(given.callTool).toHaveBeenCalledWith({
      server: 'chat',
      tool: 'send_message',
      arguments: { text: '## Done\n- pushed the fix' },
      unattended: false,
    });
    fireEvent.click(button('Save file'));
    await screen.findByText('Saved to /home/me/.config/pendra/handoffs/2026-03-05-api.md');
    fireEvent.click(button('Copy'));
    expect(given.copy).toHaveBeenCalledWith('## Done\n- pushed the fix');
    expect(button('Copied')).toBeTruthy();
  });

  it('shows errors in place and keeps the note', async () => {
    render(
      <HandoffDialog
        open
        facts={facts}
        settings={settings}
        onClose={() => {}}
        services={services({
          callTool: () => Promise.resolve({ text: ' ', isError: true }),
          save: () => Promise.reject(new Error('Nothing to save.')),
        })}
      />,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Send to chat' }));
    await screen.findByText('The server rejected the handoff.');
    fireEvent.click(button('Save file'));
    await screen.findByText('Nothing to save.');
    expect(screen.getByText('pushed the fix')).toBeTruthy();
  });

  it('shows a failed write, with the buttons that need a note disabled', async () => {
    render(
      <HandoffDialog
        open
        facts={facts}
        settings={settings}
        onClose={() => {}}
        services={services({ write: () => Promise.reject(new Error('Ollama error 404')) })}
      />,
    );
    expect(screen.getByText('Writing the handoff…')).toBeTruthy();
    await screen.findByText('Ollama error 404');
    await waitFor(() => expect(button('Send to chat').hasAttribute('disabled')).toBe(true));
    expect(button('Save file').hasAttribute('disabled')).toBe(true);
  });
});
