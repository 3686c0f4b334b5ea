import { describe, expect, it } from 'vitest';
import { BUILT_IN_THEMES } from '../../settings/themes';
import { testTerminal } from '../core/testTerminal';
import { fakeAtlasContexts } from '../render/FakeAtlasContext';
import { createFakeCanvas, createFakeGl, type FakeGlOptions } from '../render/FakeGl';
import { setUpRenderer, WebGlRenderer } from '../render/WebGlRenderer';
import {
  CURSOR_BLINK_MS,
  DRAW_REST_FACTOR,
  FIT_IN_FRAME_MS,
  fitGrid,
  FLOOD_FRAME_INTERVAL_MS,
  FLOOD_NEW_GLYPHS_PER_FRAME,
  MAX_DRAW_REST_MS,
  PaneRenderer,
} from './PaneRenderer';
import { FakeScheduler } from './testDoubles';

const theme = BUILT_IN_THEMES.pendra;

/** A pane renderer over the fake GL (cells of 8 x 15 CSS pixels); draws are counted. */
function setUp(fail = false, drawCostMs = 0, outputPending = () => false) {
  const terminal = testTerminal(24, 80);
  const fake = createFakeGl();
  const scheduler = new FakeScheduler();
  const diagnostics: string[] = [];
  const draws: string[] = [];
  const pane = new PaneRenderer({
    screen: terminal.screen,
    scheduler,
    logDiagnostic: (level, scope, message) => diagnostics.push(`${level} ${scope} ${message}`),
    outputPending,
    createRenderer: (canvas, rows, cols, family, size, t) => {
      if (fail) throw new Error('WebGL not available');
      const renderer = new WebGlRenderer(canvas, rows, cols, family, size, t, {
        devicePixelRatio: 1,
        createContext: fakeAtlasContexts().create,
        warn: () => {},
        defer: fake.queueTask,
      });
      const drawGrid = renderer.drawGrid.bind(renderer);
      renderer.drawGrid = (source, view) => {
        draws.push(renderer.cursorStyle);
        scheduler.time += drawCostMs;
        drawGrid(source, view);
      };
      return renderer;
    },
  });
  const canvas = createFakeCanvas(fake.gl).canvas;
  return { terminal, screen: terminal.screen, scheduler, pane, canvas, draws, diagnostics, fake };
}

describe('pane renderer', () => {
  it('draws once on creation and then once per frame after output', () => {
    const s = setUp();
    expect(s.pane.create(s.canvas, 24, 80, 'mono', 14, theme)).toBeNull();
    expect(s.draws).toHaveLength(1);
    s.terminal.write('a');
    s.pane.requestDraw();
    s.terminal.write('b');
    s.pane.requestDraw();
    expect(s.draws).toHaveLength(1);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    expect(s.screen.dirty).toBe(false);
    s.pane.requestDraw(); // nothing changed
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    s.pane.shutDown();
  });

  it('draws nothing while the program holds synchronized output, and the final state after', () => {
    const s = setUp();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.terminal.write('\x1b[?2026hpartial');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(1);
    s.terminal.write(' frame\x1b[?2026l');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    s.pane.shutDown();
  });

  it('remembers changes while hidden and draws them when shown again', () => {
    const s = setUp();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.pane.setVisible(false);
    s.terminal.write('while hidden');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(1);
    s.pane.setVisible(true);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    s.pane.shutDown();
  });

  it('keeps the width of the drawing buffer through a drag and cuts it back once the size holds still', () => {
    const s = setUp();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    const renderer = s.pane.renderer as WebGlRenderer;
    const grown = () => {
      s.pane.resizeView(40, 120);
      return renderer.canvasSize;
    };
    const large = grown();
    for (const [rows, cols] of [
      [30, 100],
      [10, 20],
      [35, 110],
      [8, 16],
    ] as const) {
      s.pane.resizeView(rows, cols);
      s.scheduler.advance(100);
      expect(renderer.canvasSize.width).toBe(large.width);
    }
    const drawn = s.draws.length;
    s.scheduler.advance(1000);
    expect(renderer.canvasSize.width).toBeLessThan(large.width);
    expect(s.draws).toHaveLength(drawn + 1);
    s.pane.shutDown();
  });

  it('fits a resized box at once while fits are cheap, and after a costly one in a task after the frame', () => {
    const s = setUp();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    // A box of `width` columns; a fit costs `cost` ms when it changes the grid.
    let width = 80;
    let fitted = 80;
    let cost = 1;
    const fits: number[] = [];
    const fit = () => {
      if (width === fitted) return false;
      fitted = width;
      fits.push(width);
      s.scheduler.time += cost;
      return true;
    };
    const resizeBox = (cols: number) => {
      width = cols;
      s.pane.boxResized(fit);
    };
    resizeBox(79);
    expect(fits).toEqual([79]);
    cost = FIT_IN_FRAME_MS + 2; // a history re-wrapped at each width
    resizeBox(78);
    expect(fits).toEqual([79, 78]);
    // The next change waits for a task; changes before it share it and it fits the latest box.
    resizeBox(77);
    resizeBox(76);
    expect(fits).toEqual([79, 78]);
    expect(s.scheduler.pendingTasks).toBe(1);
    s.scheduler.runTasks();
    expect(fits).toEqual([79, 78, 76]);
    // A box change that leaves the grid as it is keeps the cost of the last real fit.
    resizeBox(76);
    expect(s.scheduler.pendingTasks).toBe(1);
    s.scheduler.runTasks();
    cost = 1;
    resizeBox(75);
    s.scheduler.runTasks();
    expect(fits).toEqual([79, 78, 76, 75]);
    resizeBox(74); // cheap again: at once
    expect(fits).toEqual([79, 78, 76, 75, 74]);
    // A fit waiting when the pane goes away is dropped.
    cost = FIT_IN_FRAME_MS + 2;
    resizeBox(73);
    resizeBox(72);
    s.pane.shutDown();
    s.scheduler.runTasks();
    expect(fits).toEqual([79, 78, 76, 75, 74, 73]);
  });

  it("uses the program's cursor shape over the setting", () => {
    const s = setUp();
    s.pane.cursorStyle = 'underline';
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.terminal.write('\x1b[6 q'); // steady bar
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toEqual(['underline', 'bar']);
    s.pane.shutDown();
  });

  it('blinks the cursor only when wanted, and shows it again on a key press', () => {
    const s = setUp();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.pane.setBlinking(true);
    s.scheduler.advance(CURSOR_BLINK_MS);
    expect(s.screen.cursor.visible).toBe(false);
    const drawn = s.draws.length;
    s.pane.restartBlink();
    expect(s.screen.cursor.visible).toBe(true);
    // Drawn in the next frame: the key that restarted the cycle is still to be sent.
    expect(s.draws).toHaveLength(drawn);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(drawn + 1);
    s.scheduler.advance(CURSOR_BLINK_MS * 2);
    expect(s.screen.cursor.visible).toBe(true);
    s.terminal.write('\x1b[2 q'); // the program asks for a steady block
    s.scheduler.advance(CURSOR_BLINK_MS * 3);
    expect(s.screen.cursor.visible).toBe(true);
    s.pane.setBlinking(false);
    expect(s.pane.blinking).toBe(false);
    s.pane.shutDown();
  });

  it('spaces expensive frames out while a flood is queued, and draws at once when it ends', () => {
    let flooding = true;
    const cost = 80; // resting three times that is longer than the flood interval
    const s = setUp(false, cost, () => flooding);
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.terminal.write('x');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(1);
    s.scheduler.advance(cost * DRAW_REST_FACTOR - 1);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(1);
    s.scheduler.advance(1);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    s.terminal.write('y');
    s.pane.requestDraw(); // resting again
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    // The flood ends (or Ctrl+C drops it) while the pane rests: the prompt is drawn at once,
    // and the rest draws nothing of its own afterwards.
    flooding = false;
    s.terminal.write('$ ');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(3);
    s.scheduler.advance(MAX_DRAW_REST_MS);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(3);
    s.pane.shutDown();
  });

  it('draws a change after a quiet spell in the next frame, not at once', () => {
    // Drawn outside a frame, an echo reached the screen two frames later than drawn in one.
    const s = setUp();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.scheduler.advance(1000);
    s.terminal.write('a');
    s.pane.requestDraw();
    expect([s.draws.length, s.scheduler.pendingFrames]).toEqual([1, 1]);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    s.pane.shutDown();
  });

  it('draws cheap frames of a flood at most every flood interval', () => {
    // The compositor redraws the window for every frame, at a cost the page never sees.
    const s = setUp(false, 1, () => true);
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme); // drawn from 0 to 1 ms
    s.terminal.write('x');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(1);
    s.scheduler.advance(FLOOD_FRAME_INTERVAL_MS - 1);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(1);
    s.scheduler.advance(1);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    s.pane.shutDown();
  });

  it('draws a limited number of new glyphs per frame of a flood, and the rest by a frame of their own', () => {
    let flooding = true;
    const s = setUp(false, 1, () => flooding);
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    const renderer = s.pane.renderer as WebGlRenderer;
    const letters = Array.from({ length: FLOOD_NEW_GLYPHS_PER_FRAME + 8 }, (_, i) =>
      String.fromCodePoint(0x0100 + i),
    );
    s.terminal.write(`${letters.join('')}\r\n`);
    s.scheduler.advance(FLOOD_FRAME_INTERVAL_MS);
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(2);
    expect(renderer.glyphsDeferred).toBe(8);
    expect(s.screen.dirty).toBe(true); // drawn again, though no output follows
    flooding = false;
    s.scheduler.advance(FLOOD_FRAME_INTERVAL_MS);
    s.scheduler.runFrame();
    expect(s.draws).toHaveLength(3);
    expect([renderer.glyphsDeferred, s.screen.dirty]).toEqual([0, false]);
    expect(renderer.atlas.glyphCount).toBe(95 + letters.length);
    s.pane.shutDown();
  });

  it('during a flood the cursor stays shown and blinking draws no frame of its own', () => {
    let flooding = false;
    const s = setUp(false, 0, () => flooding);
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    s.pane.setBlinking(true);
    s.scheduler.advance(CURSOR_BLINK_MS);
    expect([s.screen.cursor.visible, s.draws.length]).toEqual([false, 2]);
    flooding = true;
    s.scheduler.advance(CURSOR_BLINK_MS);
    expect([s.screen.cursor.visible, s.draws.length]).toEqual([true, 2]); // shown by a paced frame
    s.scheduler.advance(CURSOR_BLINK_MS * 4);
    expect(s.screen.cursor.visible).toBe(true);
    expect(s.draws.length).toBeLessThanOrEqual(3);
    flooding = false;
    s.scheduler.advance(CURSOR_BLINK_MS);
    expect(s.screen.cursor.visible).toBe(false);
    s.pane.shutDown();
  });

  it('fits the grid to a box by whole cells', () => {
    const s = setUp();
    expect(s.pane.fit(800, 600)).toBeNull();
    s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
    expect(s.pane.fit(8 * 100 + 7, 15 * 30 + 14)).toEqual({ rows: 30, cols: 100 });
    expect(s.pane.fit(3, 3)).toEqual({ rows: 1, cols: 1 });
    s.pane.shutDown();
  });

  it('reports a renderer that cannot be built', () => {
    const s = setUp(true);
    expect(s.pane.create(s.canvas, 24, 80, 'mono', 14, theme)).toBe('WebGL not available');
    expect(s.diagnostics).toEqual(['error renderer WebGL renderer initialization failed']);
    s.terminal.write('x');
    s.pane.requestDraw(); // without a renderer nothing is asked for
    expect(s.scheduler.pendingFrames).toBe(0);
  });

  // The pane builds a new renderer on its canvas for a new font, and after a hidden pane gave
  // its context up; the new one got the context the old one had handed back, still lost, and
  // the pane went blank under "Shader compile failed: no shader object (context lost?)".
  it.each<[string, (s: ReturnType<typeof setUp>) => void]>([
    ['a new font size', (s) => s.pane.create(s.canvas, 24, 80, 'mono', 18, theme)],
    ['a new font family', (s) => s.pane.create(s.canvas, 24, 80, 'other mono', 14, theme)],
    [
      'a hidden pane that gave its context up and is shown again',
      (s) => {
        s.pane.setVisible(false);
        s.pane.dispose();
        s.fake.runTasks();
        s.terminal.write(' and more');
        s.pane.requestDraw();
        s.pane.setVisible(true);
        s.pane.create(s.canvas, 24, 80, 'mono', 14, theme);
      },
    ],
    [
      'a context lost by the GPU and restored',
      (s) => {
        s.fake.loseByGpu();
        s.fake.runTasks();
        s.fake.gpuReady();
        s.fake.runTasks();
        s.pane.create(s.canvas, 24, 80, 'mono', 16, theme);
      },
    ],
  ])('draws the screen again after %s', (_name, rebuild) => {
    const s = setUp();
    expect(s.pane.create(s.canvas, 24, 80, 'mono', 14, theme)).toBeNull();
    s.terminal.write('before');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    const drawn = () => s.fake.callsOf('drawArraysInstanced').length;
    const before = drawn();
    rebuild(s);
    s.fake.runTasks();
    s.scheduler.runFrame();
    expect(drawn()).toBeGreaterThan(before);
    expect(s.fake.lost).toBe(false);
    s.terminal.write('!');
    s.pane.requestDraw();
    s.scheduler.runFrame();
    expect(drawn()).toBeGreaterThan(before + 1);
    expect(s.terminal.lines()[0]).toMatch(/^before( and more)?!$/);
    expect(s.diagnostics.filter((line) => line.startsWith('error'))).toEqual([]);
    s.pane.shutDown();
  });
});

/** A pane renderer whose renderer is set up in steps over the fake GL (cells of 8 x 15). */
function setUpInSteps(glOptions: FakeGlOptions = {}, types = ['webgl2']) {
  const terminal = testTerminal(24, 80);
  const fake = createFakeGl(glOptions);
  const scheduler = new FakeScheduler();
  const atlasContexts = fakeAtlasContexts();
  const diagnostics: string[] = [];
  const pane = new PaneRenderer({
    screen: terminal.screen,
    scheduler,
    logDiagnostic: (level, scope, message) => diagnostics.push(`${level} ${scope} ${message}`),
    setUpRenderer: (canvas, rows, cols, family, size, t, options) =>
      setUpRenderer(canvas, rows, cols, family, size, t, {
        ...options,
        devicePixelRatio: 1,
        createContext: atlasContexts.create,
        warn: () => {},
        defer: fake.queueTask,
      }),
  });
  const canvas = createFakeCanvas(fake.gl, types);
  const results: (string | null)[] = [];
  const fits: number[] = [];
  // The pane's box: 100 x 30 cells of 8 x 15 CSS pixels, and some pixels to spare.
  const start = () =>
    pane.createInSteps(
      canvas.canvas,
      24,
      80,
      'mono',
      14,
      theme,
      (width, height) => {
        fits.push(width);
        return fitGrid(805, 455, width, height);
      },
      (error) => results.push(error),
    );
  return {
    terminal,
    fake,
    scheduler,
    atlasContexts,
    pane,
    canvas,
    results,
    diagnostics,
    start,
    fits,
  };
}

describe('a renderer set up in steps', () => {
  it('takes the atlas, its ASCII glyphs, the context, its drawing buffer, the shaders, the upload and the first frame in tasks of their own', () => {
    const s = setUpInSteps();
    s.terminal.write('hello');
    s.start();
    // What each task did, by the calls that hold a software GL longest.
    const work = () => ({
      fit: s.fits.length,
      context: s.canvas.requested.length,
      atlas: s.atlasContexts.created.length,
      glyphs: glyphsDrawn(),
      shaders: s.fake.callsOf('compileShader').length,
      upload: s.fake.callsOf('texImage2D').length,
      frame: s.fake.callsOf('drawArraysInstanced').length,
      buffer: s.canvas.bufferResets(),
    });
    const glyphsDrawn = () => s.atlasContexts.created.reduce((n, c) => n + c.drawn.length, 0);
    const tasks: string[][] = [];
    const glyphsPerTask: number[] = [];
    let contextMadeOn = '';
    while (s.scheduler.pendingTasks > 0) {
      expect(s.results).toEqual([]);
      expect(s.pane.renderer).toBeNull();
      expect(s.pane.settingUp).toBe(true);
      const before = work();
      s.scheduler.runTasks();
      const after = work();
      if (after.glyphs > before.glyphs) glyphsPerTask.push(after.glyphs - before.glyphs);
      if (after.context > before.context)
        contextMadeOn = `${s.canvas.canvas.width} x ${s.canvas.canvas.height}`;
      tasks.push(
        Object.keys(after).filter(
          (key) => after[key as keyof typeof after] > before[key as keyof typeof before],
        ),
      );
    }
    // The grid is asked for with the cells' measure, so the session can take it at once.
    expect(tasks).toEqual([
      ['fit', 'atlas'],
      ['glyphs'],
      ['glyphs'],
      ['glyphs'],
      ['context'],
      ['buffer'],
      ['shaders'],
      ['upload'],
      ['frame'],
    ]);
    expect(s.results).toEqual([null]);
    expect(s.pane.settingUp).toBe(false);
    // The context was made on a canvas of one pixel, which got the box's size (its width, then
    // its height) in the next task and was never resized after.
    expect(contextMadeOn).toBe('1 x 1');
    // The printable ASCII set, a third at a time; the prompt's glyphs are among them.
    expect(glyphsPerTask.slice(0, 3)).toEqual([32, 32, 31]);
    expect(s.canvas.bufferResets()).toBe(2);
    expect(s.canvas.canvas.style.width).toBe('800px');
    expect(s.pane.renderer?.canvasSize).toEqual({ width: 1600, height: 900 });
    expect(s.pane.fit(805, 455)).toEqual({ rows: 30, cols: 100 });
    s.pane.shutDown();
  });

  it('keeps the atlas within the texture side the GPU takes, though it measures before it', () => {
    const s = setUpInSteps({ maxTextureSize: 256 });
    s.start();
    while (s.scheduler.pendingTasks > 0) s.scheduler.runTasks();
    expect(s.results).toEqual([null]);
    expect(s.pane.renderer?.atlas.fullSide).toBe(256);
    s.pane.shutDown();
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])(
    'gives everything back when the pane gives its renderer up after %i of its tasks',
    (ran) => {
      const s = setUpInSteps();
      const live = WebGlRenderer.liveContexts();
      s.start();
      for (let k = 0; k < ran; k++) s.scheduler.runTasks();
      s.pane.dispose();
      expect(s.scheduler.pendingTasks).toBe(0);
      expect(s.pane.settingUp).toBe(false);
      expect(WebGlRenderer.liveContexts()).toBe(live);
      s.fake.runTasks();
      // The next set-up on the same canvas gets a context that works.
      s.start();
      while (s.scheduler.pendingTasks > 0) s.scheduler.runTasks();
      s.fake.runTasks(); // a context given back returns to the next renderer
      expect(s.results).toEqual([null]);
      expect(s.pane.renderer).not.toBeNull();
      expect(s.fake.callsOf('drawArraysInstanced').length).toBeGreaterThan(0);
      s.pane.shutDown();
      expect(WebGlRenderer.liveContexts()).toBe(live);
    },
  );

  it.each<[string, FakeGlOptions, string[], string]>([
    ['no context', {}, [], 'WebGL not available'],
    [
      'a shader that does not compile',
      { compileError: 'ERROR: 0:1: syntax error' },
      ['webgl2'],
      'Shader compile failed: ERROR: 0:1: syntax error',
    ],
  ])('reports %s once its step has run, and draws nothing', (_name, glOptions, types, message) => {
    const s = setUpInSteps(glOptions, types);
    const live = WebGlRenderer.liveContexts();
    s.start();
    while (s.scheduler.pendingTasks > 0) s.scheduler.runTasks();
    expect(s.results).toEqual([message]);
    expect(s.diagnostics).toEqual(['error renderer WebGL renderer initialization failed']);
    expect(s.pane.renderer).toBeNull();
    expect(WebGlRenderer.liveContexts()).toBe(live);
    s.terminal.write('x');
    s.pane.requestDraw();
    expect(s.scheduler.pendingFrames).toBe(0);
  });
});
