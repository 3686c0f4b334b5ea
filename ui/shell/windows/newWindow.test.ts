import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => ({
  list: [] as [string, unknown][],
  answers: new Map<string, unknown>(),
}));
vi.mock('../../bridge/invoke', () => ({
  invokeRaw: (cmd: string, args?: unknown) => {
    calls.list.push([cmd, args]);
    const answer = calls.answers.get(cmd);
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  },
}));
vi.mock('../../common/diagnostics/logDiagnostic', () => ({ logDiagnostic: () => {} }));

const { DEFAULT_NEW_WINDOW, newWindowGeometry, nextWindowLabel, openNewWindow } =
  await import('./newWindow');

describe('geometry', () => {
  it.each([
    // Scale 2: 1920 × 1280 physical at (200, 100) gives 960 × 640 at logical (144, 94).
    [
      { width: 1920, height: 1280 },
      2,
      { x: 200, y: 100 },
      { width: 960, height: 640, x: 144, y: 94 },
    ],
    [{ width: 1001, height: 701 }, 1, { x: 0, y: -20 }, { width: 1001, height: 701, x: 44, y: 24 }],
    [
      { width: 1001, height: 701 },
      1.5,
      { x: 30, y: 60 },
      { width: 667, height: 467, x: 64, y: 84 },
    ],
    [{ width: 800, height: 600 }, 0, { x: 0, y: 0 }, DEFAULT_NEW_WINDOW],
    [{ width: Number.NaN, height: 600 }, 1, { x: 0, y: 0 }, DEFAULT_NEW_WINDOW],
    [null, 1, { x: 0, y: 0 }, DEFAULT_NEW_WINDOW],
  ])('%j at scale %d from %j', (inner, scale, outer, expected) => {
    expect(newWindowGeometry(inner as never, scale, outer)).toEqual(expected);
  });
});

describe('labels', () => {
  it('counts the windows this page made, so the same millisecond gives two labels', () => {
    const first = nextWindowLabel(1700000000000);
    const second = nextWindowLabel(1700000000000);
    expect(first).toMatch(/^main-1700000000000-\d+$/);
    const k = Number(first.split('-')[2]);
    expect(second).toBe(`main-1700000000000-${k + 1}`);
  });
});

describe('openNewWindow', () => {
  beforeEach(() => {
    calls.list = [];
    calls.answers = new Map();
  });

  it('opens this page beside the current window and focuses it', async () => {
    calls.answers.set('plugin:window|inner_size', { width: 1200, height: 800 });
    calls.answers.set('plugin:window|scale_factor', 1);
    calls.answers.set('plugin:window|outer_position', { x: 10, y: 20 });
    vi.stubGlobal('window', { location: { href: 'pendra://app/index.html' } });
    await openNewWindow();
    const create = calls.list.find(([cmd]) => cmd === 'plugin:webview|create_webview_window');
    const options = (create?.[1] as { options: Record<string, unknown> }).options;
    expect(options).toMatchObject({
      url: 'pendra://app/index.html',
      title: 'pendra',
      width: 1200,
      height: 800,
      x: 54,
      y: 64,
      resizable: true,
      decorations: true,
      hiddenTitle: true,
      titleBarStyle: 'Overlay',
      transparent: true,
    });
    expect(options.label).toMatch(/^main-\d+-\d+$/);
    expect(calls.list.at(-1)).toEqual(['plugin:window|set_focus', { label: options.label }]);
  });

  it('falls back to 960 × 640 at (80, 80) when the current window cannot be read', async () => {
    calls.answers.set('plugin:window|scale_factor', new Error('window not found'));
    vi.stubGlobal('window', { location: { href: 'pendra://app/index.html' } });
    await openNewWindow();
    const create = calls.list.find(([cmd]) => cmd === 'plugin:webview|create_webview_window');
    expect((create?.[1] as { options: unknown }).options).toMatchObject(DEFAULT_NEW_WINDOW);
  });

  it('leaves no window and no message when creating fails', async () => {
    calls.answers.set(
      'plugin:webview|create_webview_window',
      new Error('a window with label exists'),
    );
    vi.stubGlobal('window', { location: { href: 'pendra://app/index.html' } });
    await expect(openNewWindow()).resolves.toBeUndefined();
    expect(calls.list.some(([cmd]) => cmd === 'plugin:window|set_focus')).toBe(false);
  });
});
