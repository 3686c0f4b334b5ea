import { afterEach, describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { BUILT_IN_THEMES, resolveTheme } from '../../settings/themes';
import { fakeAtlasContexts, type FakeAtlasContext } from './FakeAtlasContext';
import { createFakeCanvas, createFakeGl, type FakeGlOptions } from './FakeGl';
import { FLOATS_PER_INSTANCE } from './instanceLayout';
import { SPARE_CANVAS_WIDTH_PX, WebGlRenderer, type WebGlRendererOptions } from './WebGlRenderer';

const theme = resolveTheme('custom', { foreground: '#c0c0c0', background: '#101010' });
const made: WebGlRenderer[] = [];

afterEach(() => {
  for (const renderer of made.splice(0)) renderer.dispose();
});

// Cells of 8 x 15 CSS pixels, 16 x 30 device pixels (render scale 2).
function setUp(
  glOptions: FakeGlOptions = {},
  types = ['webgl2'],
  options: WebGlRendererOptions = {},
) {
  const fake = createFakeGl(glOptions);
  const canvas = createFakeCanvas(fake.gl, types);
  const renderer = new WebGlRenderer(canvas.canvas, 24, 80, 'mono', 14, theme, {
    devicePixelRatio: 1,
    createContext: fakeAtlasContexts().create,
    warn: () => {},
    defer: fake.queueTask,
    ...options,
  });
  made.push(renderer);
  const diagnostics: string[] = [];
  renderer.onDiagnostic = (level, message, detail) =>
    diagnostics.push(`${level}: ${message}${detail ? ` (${detail.split('\n')[0]})` : ''}`);
  const terminal = testTerminal(24, 80);
  const view = renderer.createView(24, 80);
  return { fake, gl: fake.gl, canvas, renderer, diagnostics, terminal, view };
}

describe('construction', () => {
  it('takes WebGL 2 and sizes the canvas at the render scale', () => {
    const { canvas, renderer } = setUp();
    expect(canvas.requested).toEqual(['webgl2']);
    expect(renderer.canvasSize).toEqual({ width: 1280, height: 720 });
    expect(canvas.canvas.style.width).toBe('640px');
    expect(canvas.canvas.style.height).toBe('360px');
    expect(renderer.metrics).toEqual({ cellWidth: 8, cellHeight: 15, renderScale: 2 });
    expect(renderer.getStats()).toMatchObject({
      webglVersion: 2,
      views: 1,
      instanceCapacity: 24 * 80,
    });
  });

  it('replaces the drawing buffer only when the canvas size changes', () => {
    const { canvas, renderer, view } = setUp();
    const before = canvas.bufferResets();
    view.resize(24, 80);
    view.setRowHeights(Array.from({ length: 24 }, () => 15));
    view.clearRowHeights();
    expect(canvas.bufferResets()).toBe(before);
    view.resize(24, 100);
    expect(canvas.bufferResets()).toBe(before + 1);
    view.setRowHeights([30, ...Array.from({ length: 23 }, () => 15)]);
    expect(canvas.bufferResets()).toBe(before + 2);
    expect(renderer.canvasSize).toEqual({ width: 1600, height: 750 });
  });

  it('with spare width, keeps the drawing buffer while the width changes by a few columns', () => {
    const { canvas, renderer, view } = setUp();
    renderer.spareWidth = true;
    const before = canvas.bufferResets();
    // 80 columns of 8 pixels at scale 2 need 1280 device pixels; growing makes room to spare.
    view.resize(24, 81);
    expect(renderer.canvasSize.width).toBe(1296 + SPARE_CANVAS_WIDTH_PX);
    expect(canvas.canvas.style.width).toBe(`${(1296 + SPARE_CANVAS_WIDTH_PX) / 2}px`);
    const grown = canvas.bufferResets();
    expect(grown).toBe(before + 1);
    for (const cols of [70, 90, 75, 96, 66]) view.resize(24, cols);
    expect(canvas.bufferResets()).toBe(grown);
    // Far narrower: kept until trimmed (a drag may come back), then a new one.
    view.resize(24, 20);
    expect(canvas.bufferResets()).toBe(grown);
    expect(canvas.canvas.style.width).toBe(`${(1296 + SPARE_CANVAS_WIDTH_PX) / 2}px`);
    expect(renderer.trimCanvas()).toBe(true);
    expect(canvas.bufferResets()).toBe(grown + 1);
    expect(renderer.canvasSize.width).toBe(320 + SPARE_CANVAS_WIDTH_PX);
    expect(renderer.trimCanvas()).toBe(false);
    // Wider than the buffer: a new one.
    view.resize(24, 120);
    expect(canvas.bufferResets()).toBe(grown + 2);
    expect(renderer.canvasSize).toEqual({ width: 1920 + SPARE_CANVAS_WIDTH_PX, height: 720 });
    expect(renderer.trimCanvas()).toBe(false);
  });

  it('with spare height, keeps the drawing buffer while the row count changes by a few rows', () => {
    const { canvas, renderer, view } = setUp();
    renderer.spareHeight = true;
    const before = canvas.bufferResets();
    // 24 rows of 15 pixels at scale 2 need 720 device pixels; growing makes room to spare.
    view.resize(25, 80);
    expect(renderer.canvasSize).toEqual({ width: 1280, height: 750 + SPARE_CANVAS_WIDTH_PX });
    expect(canvas.canvas.style.height).toBe(`${(750 + SPARE_CANVAS_WIDTH_PX) / 2}px`);
    const grown = canvas.bufferResets();
    expect(grown).toBe(before + 1);
    for (const rows of [20, 30, 22, 33]) view.resize(rows, 80);
    view.setRowHeights([20, ...Array.from({ length: 32 }, () => 15)]);
    view.clearRowHeights();
    expect(canvas.bufferResets()).toBe(grown);
    // The view still knows the grid's own height.
    expect(view.totalCssCanvasHeight).toBe(33 * 15);
    // Far shorter: kept until trimmed; taller than the buffer: a new one.
    view.resize(5, 80);
    expect(canvas.bufferResets()).toBe(grown);
    expect(renderer.trimCanvas()).toBe(true);
    expect(renderer.canvasSize).toEqual({ width: 1280, height: 150 + SPARE_CANVAS_WIDTH_PX });
    expect(canvas.canvas.style.height).toBe(`${(150 + SPARE_CANVAS_WIDTH_PX) / 2}px`);
    view.resize(60, 80);
    expect(canvas.bufferResets()).toBe(grown + 2);
    expect(renderer.canvasSize.height).toBe(1800 + SPARE_CANVAS_WIDTH_PX);
  });

  it('falls back to WebGL 1 with instanced arrays', () => {
    const { fake, canvas, renderer, terminal, view } = setUp({ version: 1 }, ['webgl']);
    expect(canvas.requested).toEqual(['webgl2', 'webgl']);
    view.render(terminal.screen);
    expect(renderer.getStats().webglVersion).toBe(1);
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(1);
  });

  it.each<[string, FakeGlOptions, string[], string]>([
    ['no context at all', {}, [], 'WebGL not available'],
    [
      'WebGL 1 without instancing',
      { version: 1, instancing: false },
      ['webgl'],
      'ANGLE_instanced_arrays not available',
    ],
    [
      'a shader that does not compile',
      { compileError: "ERROR: 0:3: 'x' : undeclared" },
      ['webgl2'],
      "Shader compile failed: ERROR: 0:3: 'x' : undeclared",
    ],
    [
      'a program that does not link',
      { linkError: 'too many varyings' },
      ['webgl2'],
      'Shader link failed: too many varyings',
    ],
  ])('fails clearly with %s and counts no context', (_name, glOptions, types, message) => {
    const before = WebGlRenderer.liveContexts();
    expect(() => setUp(glOptions, types)).toThrow(message);
    expect(WebGlRenderer.liveContexts()).toBe(before);
  });
});

describe('a frame', () => {
  it('is one instanced draw of the cells with something in them, uploading only those', () => {
    const { fake, gl, renderer, terminal, view } = setUp();
    terminal.write('hello');
    view.render(terminal.screen);
    // Five letters and the block cursor after them; the blank cells draw nothing.
    expect(fake.callsOf('drawArraysInstanced')).toEqual([[gl.TRIANGLES, 0, 6, 6]]);
    expect(fake.callsOf('bufferData').at(-1)).toEqual([
      gl.ARRAY_BUFFER,
      24 * 80 * FLOATS_PER_INSTANCE * 4,
      gl.DYNAMIC_DRAW,
    ]);
    const [target, offset, data] = fake.callsOf('bufferSubData')[0] as [
      number,
      number,
      Float32Array,
    ];
    expect([target, offset, data.length]).toEqual([gl.ARRAY_BUFFER, 0, 6 * FLOATS_PER_INSTANCE]);
    const cells = Array.from({ length: 6 }, (_, k) => [
      data[k * FLOATS_PER_INSTANCE],
      data[k * FLOATS_PER_INSTANCE + 1],
    ]);
    expect(cells).toEqual([0, 1, 2, 3, 4, 5].map((col) => [col, 0]));
    expect(fake.callsOf('uniform2f')).toEqual([
      [{ uniform: 'u_resolution' }, 1280, 720],
      [{ uniform: 'u_cellSize' }, 16, 30],
    ]);
    // The quad advances per vertex, the eight instance attributes per instance.
    expect(fake.callsOf('vertexAttribDivisor').map(([, divisor]) => divisor)).toEqual([
      0, 1, 1, 1, 1, 1, 1, 1, 1,
    ]);
    expect(renderer.getStats().instanceBufferKB).toBe(
      Math.round((24 * 80 * FLOATS_PER_INSTANCE * 4) / 1024),
    );
  });

  it('uploads the atlas at set-up and then only the rectangle of new glyphs, as bytes', () => {
    const { fake, renderer, terminal, view } = setUp();
    const whole = () => fake.callsOf('texImage2D').length;
    const rects = () => fake.callsOf('texSubImage2D');
    expect(whole()).toBe(1);
    terminal.write('plain ascii');
    view.render(terminal.screen);
    view.render(terminal.screen);
    expect(whole()).toBe(1);
    expect(rects()).toEqual([]);
    const before = renderer.atlas.glyphCount;
    terminal.write(' é ─');
    view.render(terminal.screen);
    view.render(terminal.screen);
    expect(renderer.atlas.glyphCount).toBe(before + 2);
    expect(whole()).toBe(1);
    expect(rects()).toHaveLength(1);
    // Both new slots and nothing else: read out of the canvas, not the canvas itself.
    const [, , x = -1, y = -1, width = -1, height = -1, , , bytes] = rects()[0] as number[];
    const e = renderer.atlas.getGlyph('é');
    const line = renderer.atlas.getGlyph('─');
    const side = renderer.atlas.atlasWidth;
    const slotLeft = Math.min(e.u, line.u) * side - 2;
    expect(x).toBe(Math.max(0, slotLeft));
    expect(width).toBeLessThanOrEqual(16 + 4 + 16);
    expect(y).toBeGreaterThan(0);
    expect(height).toBeLessThanOrEqual(renderer.atlas.rowHeight);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect((bytes as unknown as Uint8Array).byteLength).toBe(width * height * 4);
    expect(fake.textureStorage(renderer.atlas.texture)).toEqual({
      width: 512,
      height: 512,
      mipmapped: false,
    });
    // WebGL 1 takes the same rectangle.
    const one = setUp({ version: 1 }, ['webgl']);
    one.terminal.write(' é ─');
    one.view.render(one.terminal.screen);
    expect(one.fake.callsOf('texImage2D')).toHaveLength(1);
    expect(one.fake.callsOf('texSubImage2D').map((call) => call.slice(2, 6))).toEqual([
      [x, y, width, height],
    ]);
    // A smaller frame reuses the buffer instead of reallocating it.
    expect(fake.callsOf('bufferData').filter(([, size]) => typeof size === 'number')).toHaveLength(
      1,
    );
  });

  it('draws every glyph of a frame from its own image while a full atlas gives slots to new ones', () => {
    const contexts = fakeAtlasContexts();
    const { fake, renderer, terminal, view } = setUp({ maxTextureSize: 512 }, ['webgl2'], {
      createContext: contexts.create,
    });
    const atlas = renderer.atlas;
    const letters = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => String.fromCodePoint(0x0100 + from + i)).join('');
    const show = (text: string) => {
      terminal.write(`\x1b[H\x1b[2J${text}`);
      view.render(terminal.screen);
    };
    // Fill the 512 px atlas (280 slots beside ASCII) with screens of 80 glyphs, oldest first:
    // the fourth takes slots of the oldest 60, and 20 freed ones are left.
    for (let k = 0; k < 4; k++) show(letters(k * 80, 80));
    const recycled = atlas.recycledCount;
    expect([atlas.glyphCount - 95, recycled]).toEqual([260, 60]);
    // 200 of the 260 shown again, then 60 new glyphs: only the 60 this frame does not show may
    // give their slots up, though the frame's own are among the oldest quarter.
    show(letters(120, 200) + letters(400, 60));
    expect(atlas.recycledCount).toBeGreaterThanOrEqual(recycled + 40);
    expect([atlas.evictionCount, renderer.glyphsDeferred]).toEqual([0, 0]);
    const data = fake.callsOf('bufferSubData').at(-1)?.[2] as Float32Array;
    const side = atlas.atlasWidth;
    const canvas = contexts.created.at(-1) as FakeAtlasContext;
    const grid = terminal.screen.getVisibleGrid();
    const shown: string[] = [];
    const expected: string[] = [];
    for (let i = 0; i * FLOATS_PER_INSTANCE < data.length; i++) {
      const f = data.subarray(i * FLOATS_PER_INSTANCE, (i + 1) * FLOATS_PER_INSTANCE);
      const [col = 0, drawnRow = 0, , u = 0, v = 0, w = 0] = f;
      const char = grid[drawnRow]?.[col]?.char ?? '';
      if (w === 0 || char === ' ') continue;
      const [x, y] = [u * side, v * side];
      const ink = canvas.drawn.filter(
        (d) => d.x >= x && d.x < x + w * side && d.y >= y && d.y < y + 30,
      );
      shown.push(ink.map((d) => d.text).join('|'));
      expected.push(char);
    }
    expect(shown).toHaveLength(260);
    expect(shown).toEqual(expected);
  });

  it('gives the same texture storage of the new size when the atlas grows', () => {
    const { fake, renderer, terminal, view } = setUp();
    expect(fake.textureStorage(renderer.atlas.texture)).toEqual({
      width: 512,
      height: 512,
      mipmapped: false,
    });
    // 300 letters new to the atlas do not fit beside ASCII at 512 px.
    terminal.write(
      Array.from({ length: 300 }, (_, i) => String.fromCodePoint(0x0100 + i)).join(''),
    );
    view.render(terminal.screen);
    expect(fake.callsOf('createTexture')).toHaveLength(1);
    expect(fake.textureStorage(renderer.atlas.texture)).toEqual({
      width: 1024,
      height: 1024,
      mipmapped: false,
    });
    // The frame samples the texture it just uploaded.
    const order = fake.calls.map(([name]) => name);
    expect(order.lastIndexOf('texImage2D')).toBeLessThan(order.lastIndexOf('drawArraysInstanced'));
    expect(renderer.getStats().atlas).toMatchObject({
      atlasWidth: 1024,
      atlasHeight: 1024,
      atlasSizeKB: 4096,
      evictionCount: 0,
    });
  });

  it('draws underlines by scissored clears counted from the canvas bottom, then clears transparent again', () => {
    const { fake, gl, terminal, view } = setUp();
    terminal.write('\x1b[4;38;2;255;0;0mab\x1b[0m');
    view.render(terminal.screen);
    expect(fake.callsOf('scissor')).toEqual([[0, 720 - 30, 32, 2]]);
    const clears = fake.calls.filter(([name]) => name === 'clearColor').slice(-2);
    expect(clears).toEqual([
      ['clearColor', 1, 0, 0, 1],
      ['clearColor', 0, 0, 0, 0],
    ]);
    const order = fake.calls.map(([name]) => name);
    expect(order.indexOf('enable', order.indexOf('drawArraysInstanced'))).toBeGreaterThan(
      order.indexOf('drawArraysInstanced'),
    );
    expect(fake.callsOf('disable')).toEqual([[gl.SCISSOR_TEST]]);
  });

  it('uses a new theme from the next frame', () => {
    const { fake, renderer, terminal, view } = setUp();
    terminal.write('\x1b[7mx');
    renderer.setTheme(BUILT_IN_THEMES.nord);
    view.render(terminal.screen);
    const data = fake.callsOf('bufferSubData')[0]?.[2] as Float32Array;
    // Inverse: the background becomes Nord's foreground #d8dee9.
    expect([12, 13, 14].map((k) => Math.round((data[k] as number) * 255))).toEqual([
      0xd8, 0xde, 0xe9,
    ]);
  });
});

describe('context loss', () => {
  it('skips frames while lost and repaints the last frame when restored', () => {
    const { fake, diagnostics, terminal, view } = setUp();
    terminal.write('x');
    view.render(terminal.screen);
    fake.loseByGpu();
    fake.runTasks();
    view.render(terminal.screen);
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(1);
    fake.gpuReady();
    fake.runTasks();
    expect(fake.lost).toBe(false);
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(2);
    expect(fake.callsOf('createProgram')).toHaveLength(2);
    expect(fake.callsOf('createTexture')).toHaveLength(2);
    expect(diagnostics).toEqual([
      'warn: WebGL context lost — terminal stays blank until it is restored',
      'warn: WebGL context restored — repainting',
    ]);
  });

  it('uploads the atlas at the size it has grown to when the context comes back', () => {
    const { fake, renderer, terminal, view } = setUp();
    terminal.write(
      Array.from({ length: 300 }, (_, i) => String.fromCodePoint(0x0100 + i)).join(''),
    );
    view.render(terminal.screen);
    expect(renderer.atlas.atlasWidth).toBe(1024);
    fake.loseByGpu();
    fake.runTasks();
    fake.gpuReady();
    fake.runTasks();
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(2);
    // A new texture: the one from before the loss went with the context.
    expect(fake.callsOf('createTexture')).toHaveLength(2);
    expect(fake.textureStorage()).toEqual({ width: 1024, height: 1024, mipmapped: false });
    expect(fake.textureStorage()).toEqual(fake.textureStorage(renderer.atlas.texture));
  });

  it('reports a failed restore and draws nothing afterwards', () => {
    const glOptions: FakeGlOptions = {};
    const { fake, diagnostics, terminal, view } = setUp(glOptions);
    view.render(terminal.screen);
    fake.loseByGpu();
    fake.runTasks();
    glOptions.compileError = 'out of memory';
    fake.gpuReady();
    fake.runTasks();
    view.render(terminal.screen);
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(1);
    expect(diagnostics.at(-1)).toBe(
      'error: WebGL context restore failed — terminal cannot repaint (Error: Shader compile failed: out of memory)',
    );
  });
});

describe('statistics and disposal', () => {
  it('keeps the timing of the last 60 frames and counts every slow frame', () => {
    // Frame k takes k milliseconds (the clock is read at the start and end of each frame).
    let reads = 0;
    let frame = 0;
    const now = () => (reads++ % 2 === 0 ? 1000 * ++frame : 1000 * frame + frame);
    const { renderer, terminal, view } = setUp({ record: false }, ['webgl2'], { now });
    for (let k = 0; k < 100; k++) view.render(terminal.screen);
    // Frames 41..100 are in the ring; frames 17..100 were slower than 16.67 ms.
    expect(renderer.getStats().frameTiming).toEqual({
      avgMs: 70.5,
      maxMs: 100,
      p95Ms: 98,
      slowFrames: 84,
      totalFrames: 60,
    });
  });

  it('disposes once: uncounts the context, drops its listeners and GL objects and hands the context back', () => {
    const { fake, gl, canvas, renderer } = setUp();
    const live = WebGlRenderer.liveContexts();
    // The drawing buffers go with a 1 x 1 canvas, made while the context still lives (a lost
    // context keeps the buffers it had).
    const extension = gl.getExtension('WEBGL_lose_context') as WEBGL_lose_context;
    const lose = extension.loseContext.bind(extension);
    const sizeAtLoss: number[][] = [];
    extension.loseContext = () => {
      sizeAtLoss.push([canvas.canvas.width, canvas.canvas.height]);
      lose();
    };
    renderer.dispose();
    renderer.dispose();
    expect(WebGlRenderer.liveContexts()).toBe(live - 1);
    expect([...(canvas.listeners.get('webglcontextrestored') ?? [])]).toEqual([]);
    expect(fake.callsOf('deleteProgram')).toHaveLength(1);
    expect(fake.callsOf('deleteTexture')).toHaveLength(1);
    expect(fake.callsOf('loseContext')).toHaveLength(1);
    expect(sizeAtLoss).toEqual([[1, 1]]);
    expect(fake.lost).toBe(true);
    // The loss is announced later; it is prevented so that the canvas can be drawn on again.
    fake.runTasks();
    expect([...(canvas.listeners.get('webglcontextlost') ?? [])]).toEqual([]);
    expect(fake.callsOf('restoreContext')).toEqual([]);
  });
});

// A renderer built again on the canvas of a disposed one (a new font or theme, a hidden pane
// shown again) got the context its predecessor had handed back, still lost: its shaders failed
// with "no shader object (context lost?)" and the pane stayed blank.
describe('a renderer built again on the same canvas', () => {
  const nord = BUILT_IN_THEMES.nord;
  it.each<[string, string, number, typeof theme, 'before' | 'after']>([
    ['a new font size, built before the loss was announced', 'mono', 18, theme, 'before'],
    ['a new font size, built after the loss was announced', 'mono', 18, theme, 'after'],
    ['a new font family', 'other mono', 14, theme, 'after'],
    ['a new theme', 'mono', 14, nord, 'before'],
  ])('draws the screen again: %s', (_name, family, size, newTheme, when) => {
    const first = setUp();
    const { fake, canvas, terminal } = first;
    terminal.write('kept text');
    first.view.render(terminal.screen);
    const lines = terminal.lines();
    first.renderer.dispose();
    if (when === 'after') fake.runTasks();
    const diagnostics: string[] = [];
    const renderer = new WebGlRenderer(canvas.canvas, 24, 80, family, size, newTheme, {
      devicePixelRatio: 1,
      createContext: fakeAtlasContexts().create,
      warn: () => {},
      defer: fake.queueTask,
    });
    made.push(renderer);
    renderer.onDiagnostic = (level, message) => diagnostics.push(`${level}: ${message}`);
    const view = renderer.createView(24, 80);
    view.render(terminal.screen); // the context is not back yet: nothing is drawn
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(1);
    fake.runTasks();
    expect(fake.lost).toBe(false);
    // The last frame asked for is drawn as soon as the context is back, and later ones too.
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(2);
    const instances = fake.callsOf('bufferSubData').at(-1)?.[2] as Float32Array;
    const glyphWidth = (col: number) => instances[col * FLOATS_PER_INSTANCE + 5] as number;
    expect(glyphWidth(0)).toBeGreaterThan(0); // "k" has a glyph; a lost frame would hold none
    view.render(terminal.screen);
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(3);
    expect(diagnostics).toEqual([]);
    expect(terminal.lines()).toEqual(lines);
  });

  it('draws again after a loss by the GPU, whether rebuilt while lost or after the restore', () => {
    const first = setUp();
    const { fake, canvas, terminal } = first;
    terminal.write('x');
    first.view.render(terminal.screen);
    fake.loseByGpu();
    fake.runTasks();
    expect(first.diagnostics).toEqual([
      'warn: WebGL context lost — terminal stays blank until it is restored',
    ]);
    const build = () => {
      const renderer = new WebGlRenderer(canvas.canvas, 24, 80, 'mono', 16, theme, {
        devicePixelRatio: 1,
        createContext: fakeAtlasContexts().create,
        warn: () => {},
        defer: fake.queueTask,
      });
      made.push(renderer);
      return renderer;
    };
    // Rebuilt while the GPU is still away: frames wait for the browser's restore.
    first.renderer.dispose();
    const second = build();
    second.createView(24, 80).render(terminal.screen);
    fake.runTasks();
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(1);
    fake.gpuReady();
    fake.runTasks();
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(2);
    // Rebuilt once more on the restored context.
    second.dispose();
    fake.runTasks();
    const third = build();
    third.createView(24, 80).render(terminal.screen);
    fake.runTasks();
    expect(fake.callsOf('drawArraysInstanced')).toHaveLength(3);
  });

  it('asks for nothing once disposed before its context came back', () => {
    const first = setUp();
    const { fake, canvas } = first;
    first.renderer.dispose();
    const second = new WebGlRenderer(canvas.canvas, 24, 80, 'mono', 14, theme, {
      devicePixelRatio: 1,
      createContext: fakeAtlasContexts().create,
      warn: () => {},
      defer: fake.queueTask,
    });
    second.dispose();
    fake.runTasks();
    expect(fake.callsOf('restoreContext')).toEqual([]);
    expect(fake.lost).toBe(true);
  });
});
