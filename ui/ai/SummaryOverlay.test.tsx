// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { getDefaultSettings } from '../settings/defaults';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { resolveTheme } from '../settings/themes';
import { testTerminal } from '../terminal/core/testTerminal';
import { configureProviderTransport } from './providerTransport';
import { NOTHING_TO_SUMMARIZE, SummaryOverlay, summaryText } from './SummaryOverlay';
import { CLOUD_CONTEXT_OFF_TEXT } from './terminalTextPolicy';
import { startAnthropicStandIn, type StandIn } from './testSupport/providerStandIns';

const KEY = 'key-0123456789abcdef';
const theme = resolveTheme('pendra-dark', undefined);
let standIn: StandIn | undefined;
let restore = () => {};
afterEach(async () => {
  cleanup();
  restore();
  await standIn?.close();
});

describe('the summary text', () => {
  it('keeps 40 rows of scrollback and the screen, without trailing blank rows, at most 50', () => {
    const t = testTerminal(20, 30);
    t.write(Array.from({ length: 100 }, (_, i) => `line ${i}   `).join('\r\n'), '\r\n\r\n');
    const text = summaryText(t.screen);
    const lines = text.split('\n');
    expect(lines).toHaveLength(50);
    expect(lines[0]).toBe('line 50');
    expect(lines.at(-1)).toBe('line 99');
    expect(summaryText(testTerminal(5, 10).screen)).toBe('');
  });
});

describe('SummaryOverlay', () => {
  const settings = {
    ...getDefaultSettings(),
    aiProvider: 'anthropic',
    aiApiKey: KEY,
    apiKeyInKeychain: false,
  } as SettingsDocument;
  let rerenderWith: (next: SettingsDocument) => void = () => {};
  const terminal = testTerminal(5, 40).write('$ make\r\nmake: *** No rule to make target');

  async function show(given: SettingsDocument, screenText = terminal.screen) {
    standIn = await startAnthropicStandIn(() => ({ text: ['make found ', 'no target.'] }), {
      key: KEY,
    });
    restore = configureProviderTransport({
      webFetch: fetch,
      endpoints: { anthropic: standIn.url },
    });
    const overlay = (current: SettingsDocument) => (
      <SummaryOverlay
        getTerminalState={() => screenText}
        settings={current}
        theme={theme}
        onDismiss={() => {}}
      />
    );
    const { rerender } = render(overlay(given));
    rerenderWith = (next) => rerender(overlay(next));
    return standIn;
  }

  it('streams the summary of the screen, and again for another model', async () => {
    const server = await show(settings);
    await waitFor(() =>
      expect(screen.getByTestId('summary-text').textContent).toBe('make found no target.'),
    );
    expect(JSON.stringify(server.requests[0]?.body)).toContain('No rule to make target');
    rerenderWith({ ...settings, aiModel: 'claude-haiku-4-5-20251001' });
    await waitFor(() => expect(server.requests).toHaveLength(2));
    expect(server.requests[1]?.body.model).toBe('claude-haiku-4-5-20251001');
  });

  it('sends nothing for an empty screen, or to a cloud provider without cloud context', async () => {
    const server = await show({ ...settings, allowCloudAiContext: false });
    await waitFor(() =>
      expect(screen.getByTestId('summary-error').textContent).toBe(CLOUD_CONTEXT_OFF_TEXT),
    );
    cleanup();
    render(
      <SummaryOverlay
        getTerminalState={() => testTerminal(5, 10).screen}
        settings={settings}
        theme={theme}
        onDismiss={() => {}}
      />,
    );
    expect(screen.getByTestId('summary-error').textContent).toBe(NOTHING_TO_SUMMARIZE);
    expect(server.requests).toHaveLength(0);
  });
});
