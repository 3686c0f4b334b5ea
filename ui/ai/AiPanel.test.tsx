// @vitest-environment jsdom
// The panel against the Anthropic and local stand-ins on loopback, through the real provider
// clients: what a request carries, the streamed answer as Markdown, pastes and links, the tool
// confirmation and the saved chats.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getDefaultSettings } from '../settings/defaults';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { CommandRun } from '../terminal/runs/CommandRun';
import {
  AiPanel,
  LOCAL_ONLY_MESSAGE,
  SUGGEST_FIX_TAIL,
  type AiPanelServices,
  type DragDropListener,
} from './AiPanel';
import type { RunIssue } from './assistantHooks';
import type { AssistantTool, McpToolAccess } from './assistantTools';
import { configureProviderTransport } from './providerTransport';
import { completeOnce } from './completeOnce';
import { CHAT_HISTORY_KEY } from './savedChats';
import { streamChat, type StreamChatRequest } from './streamChat';
import {
  startAnthropicStandIn,
  startOllamaStandIn,
  type ModelScript,
  type StandIn,
} from './testSupport/providerStandIns';

const KEY = 'plainkey-0123456789-abcdef';
const SECRET_OUTPUT = 'npm ERR! missing script: buidl';
const running: StandIn[] = [];
let restore: () => void = () => undefined;

afterEach(async () => {
  cleanup();
  restore();
  await Promise.all(running.splice(0).map((s) => s.close()));
});
beforeEach(() => {
  restore = configureProviderTransport({ webFetch: fetch, shellFetch: fetch });
});

async function standIn(kind: 'anthropic' | 'ollama', script: ModelScript): Promise<StandIn> {
  const s = await (kind === 'anthropic' ? startAnthropicStandIn : startOllamaStandIn)(script, {
    key: KEY,
  });
  running.push(s);
  const previous = restore;
  const back = configureProviderTransport({ endpoints: { [kind]: s.url } });
  restore = () => {
    back();
    previous();
  };
  return s;
}

const failedRun: CommandRun = {
  id: 'r1',
  paneId: 'p1',
  command: 'npm run buidl',
  promptLine: '$ npm run buidl',
  cwd: '/home/ada/app',
  startedAt: Date.now() - 2000,
  finishedAt: Date.now() - 1000,
  exitCode: 1,
  outputExcerpt: SECRET_OUTPUT,
  title: 'bash',
};

const terminal = {
  cwd: '/home/ada/app',
  title: 'bash',
  isAltScreen: false,
  bufferLength: 2,
  getBufferRowText: (row: number) =>
    ['$ npm run buidl', `${SECRET_OUTPUT} -- see the scripts in package.json`][row] ?? '',
};

function services(more: Partial<AiPanelServices> = {}) {
  const items = new Map<string, string>();
  const opened: string[] = [];
  const copied: string[] = [];
  const s: AiPanelServices = {
    streamChat,
    completeOnce,
    getApiKey: (settings) => Promise.resolve(settings.aiApiKey),
    toolsForMessage: () => Promise.resolve([]),
    hasCredentials: () => true,
    chatStore: {
      storage: () => ({
        getItem: (k) => items.get(k) ?? null,
        setItem: (k, v) => void items.set(k, v),
      }),
      seal: (text) => Promise.resolve(`sealed:${text}`),
      open: (text) => Promise.resolve(text.replace(/^sealed:/, '')),
    },
    openUrl: (url) => void opened.push(url),
    copyText: (text) => void copied.push(text),
    now: () => Date.now(),
    newId: () => crypto.randomUUID(),
    ...more,
  };
  return { s, items, opened, copied };
}

const settingsWith = (patch: Partial<SettingsDocument> = {}): SettingsDocument => ({
  ...getDefaultSettings(),
  aiProvider: 'anthropic',
  aiApiKey: KEY,
  ...patch,
});

function show(settings: SettingsDocument, svc: AiPanelServices, onPaste = vi.fn()) {
  const view = render(
    <AiPanel
      open
      settings={settings}
      getTerminalState={() => terminal}
      paneId="p1"
      commandHistory={[failedRun]}
      onPasteToTerminal={onPaste}
      onClose={() => {}}
      services={svc}
    />,
  );
  return { onPaste, view };
}

async function ask(text: string) {
  const box = screen.getByRole('textbox', { name: 'Message' });
  fireEvent.change(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: 'Enter' });
}

const ANSWER = [
  'The script is **misspelled**. See [the docs](https://docs.npmjs.com/cli).\n\n',
  '```bash\nnpm run build\n```\n\n',
  '```sh\ncd app\nnpm run build\n```\n',
];

describe('AiPanel chat', () => {
  it('asks with the terminal context, streams Markdown, pastes safely and opens links outside', async () => {
    const provider = await standIn('anthropic', () => ({ text: ANSWER }));
    const svc = services();
    const { onPaste } = show(settingsWith(), svc.s);
    await ask('why did my build fail?');

    await screen.findByText('misspelled', {}, { timeout: 30_000 });
    expect(screen.getByText('why did my build fail?')).toBeTruthy();
    const body = JSON.stringify(provider.requests[0]?.body);
    expect(body).toContain(SECRET_OUTPUT);
    expect(body).toContain('npm run buidl (exit 1');

    const pastes = screen.getAllByRole('button', { name: 'Paste into terminal' });
    expect(pastes).toHaveLength(2);
    fireEvent.click(pastes[0] as HTMLElement);
    expect(onPaste).toHaveBeenCalledWith('npm run build');
    fireEvent.click(pastes[1] as HTMLElement);
    // Several lines ask first.
    expect(onPaste).toHaveBeenCalledTimes(1);
    const dialog = screen.getByRole('alertdialog', { name: 'Paste into terminal' });
    expect(dialog.textContent).toContain('Paste 2 lines');
    fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    expect(onPaste).toHaveBeenLastCalledWith('cd app\nnpm run build');

    fireEvent.click(screen.getAllByRole('button', { name: 'Copy' })[0] as HTMLElement);
    expect(svc.copied).toEqual(['npm run build\n'.trimEnd()]);
    fireEvent.click(screen.getByRole('link', { name: 'the docs' }));
    expect(svc.opened).toEqual(['https://docs.npmjs.com/cli']);
  });

  it('sends no terminal text to a cloud provider while cloud context is off', async () => {
    const provider = await standIn('anthropic', () => ({ text: ['fine'] }));
    show(settingsWith({ allowCloudAiContext: false }), services().s);
    await ask('what happened?');
    await screen.findByText('fine', {}, { timeout: 30_000 });
    const body = JSON.stringify(provider.requests[0]?.body);
    for (const piece of [SECRET_OUTPUT, 'buidl', '/home/ada/app', 'terminal_context'])
      expect(body).not.toContain(piece);
  });

  it('sends the compact context to the local server even with cloud context off', async () => {
    const provider = await standIn('ollama', () => ({ text: ['local answer'] }));
    show(
      settingsWith({ aiProvider: 'ollama', aiModel: 'llama3.2:3b', allowCloudAiContext: false }),
      services().s,
    );
    await ask('what happened?');
    await screen.findByText('local answer', {}, { timeout: 30_000 });
    const chat = provider.requests.find((r) => r.path.includes('chat'));
    expect(JSON.stringify(chat?.body)).toContain(SECRET_OUTPUT);
  });

  it('keeps a stopped answer, and the next message carries it', async () => {
    const sent: StreamChatRequest[] = [];
    const stream = (request: StreamChatRequest) => {
      sent.push(request);
      request.callbacks.onToken('partial words');
      return new Promise<void>((resolve) =>
        request.signal.addEventListener('abort', () => resolve()),
      );
    };
    show(settingsWith(), services({ streamChat: stream }).s);
    await ask('first');
    await screen.findByText(/partial words/);
    fireEvent.click(screen.getByTitle('Stop generating'));
    await waitFor(() => expect(screen.queryByTitle('Stop generating')).toBeNull());
    expect(screen.getByText('partial words')).toBeTruthy();
    await ask('second');
    await waitFor(() => expect(sent).toHaveLength(2));
    expect(sent[1]?.messages.map((m) => m.content)).toEqual(['first', 'partial words', 'second']);
  });

  it('shows the context size and cycles the position, resetting the size between side and bottom', () => {
    const updates: Partial<SettingsDocument>[] = [];
    const view = (settings: SettingsDocument) => (
      <AiPanel
        open
        settings={settings}
        getTerminalState={() => terminal}
        commandHistory={[failedRun]}
        onClose={() => {}}
        onUpdateSettings={(patch) => updates.push(patch)}
        services={services().s}
      />
    );
    const { rerender } = render(view(settingsWith()));
    expect(
      screen.getByTitle(/^Roughly what this message will carry, on the balanced budget/)
        .textContent,
    ).toMatch(/^~\d+ ctx$/);
    for (const position of ['right', 'bottom', 'left'] as const) {
      rerender(view(settingsWith({ aiPanelPosition: position })));
      fireEvent.click(screen.getByTitle(`Position: ${position} (click to cycle)`));
    }
    expect(updates).toEqual([
      { aiPanelPosition: 'bottom', aiPanelSize: 260 },
      { aiPanelPosition: 'left', aiPanelSize: 380 },
      { aiPanelPosition: 'right' },
    ]);
    rerender(view(settingsWith({ allowCloudAiContext: false })));
    expect(screen.getByTitle(/^Roughly/).textContent).toBe('context');
  });

  it('answers locally with the local-only notice and asks no provider', async () => {
    const stream = vi.fn(() => Promise.resolve());
    show(settingsWith({ localAiOnly: true }), services({ streamChat: stream }).s);
    await ask('hello');
    expect(await screen.findByText(LOCAL_ONLY_MESSAGE)).toBeTruthy();
    expect(stream).not.toHaveBeenCalled();
  });

  it('asks in the panel before a tool that may change something runs', async () => {
    await standIn('anthropic', (r, allowed) => ({
      text: [(r.body.messages as unknown[]).length < 3 ? 'Checking. ' : 'Tool said hi.'],
      toolCalls:
        allowed && (r.body.messages as unknown[]).length < 3
          ? [{ id: 'c1', name: 'tracker__create', argumentPieces: ['{"title":"x"}'] }]
          : [],
    }));
    const calls: unknown[] = [];
    const access: McpToolAccess = {
      listTools: () => Promise.resolve([]),
      callTool: (call) => {
        calls.push(call.arguments);
        return Promise.resolve({ text: 'created', isError: false });
      },
    };
    const tool: AssistantTool = {
      name: 'tracker__create',
      description: 'Creates an issue',
      inputSchema: { type: 'object', properties: { title: { type: 'string' } } },
      server: 'tracker',
      tool: 'create',
      readOnly: false,
    };
    show(
      settingsWith(),
      services({ toolsForMessage: () => Promise.resolve([tool]), toolAccess: access }).s,
    );
    await ask('file an issue');
    const question = await screen.findByRole(
      'alertdialog',
      { name: 'Allow tool' },
      { timeout: 30_000 },
    );
    expect(question.textContent).toContain('tracker · create');
    expect(calls).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await screen.findByText(/Tool said hi/, {}, { timeout: 30_000 });
    expect(calls).toEqual([{ title: 'x' }]);
  });

  it('saves the chat sealed and resumes it after a restart', async () => {
    await standIn('anthropic', () => ({ text: ['saved answer'] }));
    const svc = services();
    show(settingsWith(), svc.s);
    await ask('remember this question');
    await screen.findByText('saved answer', {}, { timeout: 30_000 });
    await waitFor(() => expect(svc.items.get(CHAT_HISTORY_KEY)).toMatch(/^sealed:/), {
      timeout: 30_000,
    });
    cleanup();
    show(settingsWith(), svc.s);
    expect(await screen.findByText('saved answer')).toBeTruthy();
    expect(screen.getByText('Continuing saved chat')).toBeTruthy();
    // Clear chat deletes the saved chat too.
    await act(async () => {
      fireEvent.click(screen.getByTitle('Clear chat'));
      await Promise.resolve();
    });
    await waitFor(() => expect(svc.items.get(CHAT_HISTORY_KEY)).toBe('sealed:[]'));
  });
});

describe('AiPanel Command and History tabs', () => {
  it('turns a request into at most three reviewable commands, with the context', async () => {
    const suggestions = [
      'ls -S | head',
      'du -sh * | sort -h',
      'rm -rf node_modules',
      'echo four',
    ].map((command, i) => ({ command, explanation: `way ${i}`, risk: i === 2 ? 'HIGH' : 'low' }));
    const provider = await standIn('anthropic', () => ({
      text: [JSON.stringify({ summary: 'Largest files', assumptions: ['GNU tools'], suggestions })],
    }));
    const { onPaste } = show(settingsWith(), services().s);
    fireEvent.click(screen.getByRole('tab', { name: 'Command' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Command request' }), {
      target: { value: 'find the largest files' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    const list = await screen.findByRole(
      'list',
      { name: 'Suggested commands' },
      { timeout: 30_000 },
    );
    expect(list.querySelectorAll(':scope > li')).toHaveLength(3);
    expect(screen.getByText('high risk')).toBeTruthy();
    expect(screen.getByText('GNU tools')).toBeTruthy();
    const body = JSON.stringify(provider.requests[0]?.body);
    expect(body).toContain('User request:\\nfind the largest files');
    expect(body).toContain('Terminal context:');
    fireEvent.click(screen.getAllByTitle('Paste into terminal')[0] as HTMLElement);
    expect(onPaste).toHaveBeenCalledWith('ls -S | head');
  });

  it('shows the error of an answer without commands', async () => {
    await standIn('anthropic', () => ({ text: ['{"suggestions":[{"explanation":"none"}]}'] }));
    show(settingsWith(), services().s);
    fireEvent.click(screen.getByRole('tab', { name: 'Command' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Command request' }), {
      target: { value: 'do something' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    expect((await screen.findByRole('alert', {}, { timeout: 30_000 })).textContent).toBe(
      'AI did not return any valid command suggestions.',
    );
  });

  it('searches the command history locally', () => {
    const stream = vi.fn(() => Promise.resolve());
    const complete = vi.fn(() => Promise.resolve('[]'));
    show(settingsWith(), services({ streamChat: stream, completeOnce: complete }).s);
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    const query = screen.getByRole('textbox', { name: 'History query' });
    fireEvent.change(query, { target: { value: 'buidl' } });
    const list = screen.getByRole('list', { name: 'Matching commands' });
    expect(list.textContent).toContain('npm run buidl');
    expect(list.textContent).toContain('exit 1');
    expect(complete).not.toHaveBeenCalled();
    cleanup();
    // While the history is not kept the panel has none to search.
    show(settingsWith({ storeCommandHistory: false }), services().s);
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    expect(screen.getByText('No matching command history yet.')).toBeTruthy();
  });

  it('ranks a multi-word query with the model after a pause', async () => {
    const older: CommandRun = {
      ...failedRun,
      id: 'r0',
      command: 'docker system prune',
      outputExcerpt: 'Total reclaimed space: 2GB',
      exitCode: 0,
    };
    const provider = await standIn('anthropic', () => ({ text: ['["r0"]'] }));
    const svc = services();
    render(
      <AiPanel
        open
        settings={settingsWith()}
        commandHistory={[failedRun, older]}
        onClose={() => {}}
        services={svc.s}
      />,
    );
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'History query' }), {
      target: { value: 'docker cleanup run' },
    });
    await screen.findByText('AI-ranked results', {}, { timeout: 30_000 });
    const items = screen.getByRole('list', { name: 'Matching commands' }).querySelectorAll('code');
    expect([...items].map((c) => c.textContent)).toEqual(['docker system prune', 'npm run buidl']);
    expect(provider.requests).toHaveLength(1);
    expect(JSON.stringify(provider.requests[0]?.body)).toContain('Query: docker cleanup run');
  });

  it.each([
    ['a two-word query (the control case)', settingsWith(), 'docker cleanup', 1],
    ['a one-word query', settingsWith(), 'docker', 0],
    ['cloud context off', settingsWith({ allowCloudAiContext: false }), 'docker cleanup', 0],
    ['AI history search off', settingsWith({ enableAiHistorySearch: false }), 'docker cleanup', 0],
  ])('asks the model for %s only when allowed', async (_, settings, query, calls) => {
    vi.useFakeTimers();
    try {
      const complete = vi.fn(() => Promise.resolve('[]'));
      show(settings, services({ completeOnce: complete }).s);
      fireEvent.click(screen.getByRole('tab', { name: 'History' }));
      fireEvent.change(screen.getByRole('textbox', { name: 'History query' }), {
        target: { value: query },
      });
      await act(async () => {
        vi.advanceTimersByTime(2000);
        await Promise.resolve();
      });
      expect(complete).toHaveBeenCalledTimes(calls);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('AiPanel inputs from the window', () => {
  const recordingStream = () => {
    const sent: StreamChatRequest[] = [];
    const stream = (request: StreamChatRequest) => {
      sent.push(request);
      request.callbacks.onToken('ok');
      request.callbacks.onDone();
      return Promise.resolve();
    };
    return { sent, stream };
  };
  const lastUserText = (request: StreamChatRequest | undefined) =>
    request?.messages.filter((m) => m.role === 'user').at(-1)?.content;

  it('appends a handed-in text to the input once, in the Chat tab, focused', () => {
    const handled = vi.fn();
    const svc = services().s;
    const panel = (paste: { id: number; text: string } | null) => (
      <AiPanel
        open
        settings={settingsWith()}
        commandHistory={[]}
        onClose={() => {}}
        externalPaste={paste}
        onExternalPasteHandled={handled}
        services={svc}
      />
    );
    const view = render(panel(null));
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), {
      target: { value: 'context:' },
    });
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    view.rerender(panel({ id: 7, text: 'Why did the build fail?' }));
    const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    expect(box.value).toBe('context:\nWhy did the build fail?');
    expect(document.activeElement).toBe(box);
    expect(screen.getByRole('tab', { name: 'Chat' }).getAttribute('aria-selected')).toBe('true');
    expect(handled).toHaveBeenCalledTimes(1);
    view.rerender(panel({ id: 7, text: 'Why did the build fail?' }));
    expect(box.value).toBe('context:\nWhy did the build fail?');
  });

  const issue: RunIssue = {
    runId: 'r1',
    kind: 'runtime_error',
    title: 'Command failed',
    summary: 'The last command exited with an error and produced output that looks actionable.',
    excerpt: SECRET_OUTPUT,
    suggestedPrompt: 'Explain why this command failed.\n\nCommand: npm run buidl',
  };
  it.each([
    ['Explain', issue.suggestedPrompt],
    ['Suggest Fix', `${issue.suggestedPrompt}\n\n${SUGGEST_FIX_TAIL}`],
  ])('the detected issue card\'s "%s" asks and dismisses the issue', async (button, asked) => {
    const { sent, stream } = recordingStream();
    const dismissed = vi.fn();
    render(
      <AiPanel
        open
        settings={settingsWith()}
        commandHistory={[]}
        onClose={() => {}}
        detectedIssue={issue}
        onDismissDetectedIssue={dismissed}
        services={services({ streamChat: stream }).s}
      />,
    );
    const card = screen.getByRole('region', { name: 'Detected issue' });
    expect(card.textContent).toContain('Command failed');
    expect(card.textContent).toContain(SECRET_OUTPUT);
    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), {
      target: { value: 'half-typed' },
    });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(lastUserText(sent[0])).toBe(asked);
    expect(dismissed).toHaveBeenCalledTimes(1);
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe(
      'half-typed',
    );
  });

  it('keeps the detected issue while an answer streams, and asks once it is done', async () => {
    const sent: StreamChatRequest[] = [];
    const stream = (request: StreamChatRequest) => {
      sent.push(request);
      return new Promise<void>((resolve) =>
        request.signal.addEventListener('abort', () => resolve()),
      );
    };
    const dismissed = vi.fn();
    render(
      <AiPanel
        open
        settings={settingsWith()}
        commandHistory={[]}
        onClose={() => {}}
        detectedIssue={issue}
        onDismissDetectedIssue={dismissed}
        services={services({ streamChat: stream }).s}
      />,
    );
    await ask('first');
    await waitFor(() => expect(sent).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Explain' }));
    expect(dismissed).not.toHaveBeenCalled();
    expect(screen.getByRole('region', { name: 'Detected issue' })).toBeTruthy();
    fireEvent.click(screen.getByTitle('Stop generating'));
    await waitFor(() => expect(screen.queryByTitle('Stop generating')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Explain' }));
    await waitFor(() => expect(sent).toHaveLength(2));
    expect(lastUserText(sent[1])).toBe(issue.suggestedPrompt);
    expect(dismissed).toHaveBeenCalledTimes(1);
  });

  it('attaches dropped files for one request and says images are not supported', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      left: 0,
      top: 0,
      right: 400,
      bottom: 600,
      width: 400,
      height: 600,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    let drop: DragDropListener = () => {};
    const { sent, stream } = recordingStream();
    const files: Record<string, string> = { '/w/build.log': 'error: linker failed' };
    show(
      settingsWith(),
      services({
        streamChat: stream,
        listenDragDrop: (listener) => {
          drop = listener;
          return () => {};
        },
        readFile: (path) =>
          path in files
            ? Promise.resolve(files[path] as string)
            : Promise.reject(new Error('gone')),
      }).s,
    );
    act(() => drop({ type: 'over', position: { x: 100, y: 100 } }));
    expect(screen.getByText('Drop to attach file')).toBeTruthy();
    act(() =>
      drop({ type: 'drop', position: { x: 100, y: 100 }, paths: ['/w/shot.png', '/w/build.log'] }),
    );
    expect(screen.queryByText('Drop to attach file')).toBeNull();
    await screen.findByText('build.log');
    expect(screen.getByText(/Image attachments are not yet supported/)).toBeTruthy();
    // A drop outside the panel is the terminal's.
    act(() => drop({ type: 'drop', position: { x: 900, y: 100 }, paths: ['/w/other.txt'] }));
    await ask('why?');
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(lastUserText(sent[0])).toBe(
      '<attached_file name="build.log">\nerror: linker failed\n</attached_file>\n\nwhy?',
    );
    expect(screen.queryByText('build.log')).toBeNull();
    expect(screen.getAllByText('why?')).toHaveLength(1);
  });

  it('resizes from the inner edge, live while dragging and stored at the end', () => {
    const live = vi.fn();
    const update = vi.fn();
    render(
      <AiPanel
        open
        settings={settingsWith({ aiPanelPosition: 'right', aiPanelSize: 380 })}
        commandHistory={[]}
        onClose={() => {}}
        onLiveResize={live}
        onUpdateSettings={update}
        services={services().s}
      />,
    );
    fireEvent.pointerDown(screen.getByTestId('ai-panel-resize'), { button: 0, clientX: 1000 });
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 900, clientY: 0 }));
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: 100, clientY: 0 }));
    window.dispatchEvent(new MouseEvent('pointerup'));
    expect(live.mock.calls).toEqual([[480], [700], [null]]);
    expect(update).toHaveBeenCalledWith({ aiPanelSize: 700 });
  });
});

describe('AiPanel cloud context', () => {
  it('the Command tab and history ranking send no terminal text while cloud context is off', async () => {
    const provider = await standIn('anthropic', () => ({
      text: [JSON.stringify({ summary: 's', suggestions: [{ command: 'ls -la' }] })],
    }));
    show(settingsWith({ allowCloudAiContext: false }), services().s);
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'History query' }), {
      target: { value: 'npm build failure' },
    });
    fireEvent.click(screen.getByRole('tab', { name: 'Command' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Command request' }), {
      target: { value: 'list files' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    await screen.findByRole('list', { name: 'Suggested commands' }, { timeout: 30_000 });
    // Well past the ranking's pause: had it asked, the request would be recorded by now.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(provider.requests).toHaveLength(1);
    const body = JSON.stringify(provider.requests[0]?.body);
    expect(body).toContain('list files');
    for (const piece of [SECRET_OUTPUT, 'buidl', '/home/ada/app', 'Terminal context:'])
      expect(body).not.toContain(piece);
  });
});
