// A recording stand-in for a WebGL context, for running the renderer in node (tests and the CPU
// benchmark). Every method call is recorded as [name, ...arguments]; constants are distinct
// numbers; objects it creates are small records with an id. It checks nothing about GL state
// except what the renderer depends on: the storage of textures (below) and context loss, which
// it models as WebKitGTK does it (measured in the real webview; `e2e/terminal-rebuild.test.mjs`
// runs the same case there):
//
// - a canvas hands out one context for its whole life: getContext answers the same object, lost
//   or not;
// - `WEBGL_lose_context.loseContext()` loses it at once; the 'webglcontextlost' event reaches
//   the canvas in a later task, and only a listener that prevents its default makes the context
//   restorable;
// - while lost, getExtension and every create* answer null, parameters and shader or program
//   status answer null, attribute locations -1, and drawing does nothing;
// - `restoreContext()`, on the extension object taken while the context was alive, works only
//   once the lost event has been delivered with its default prevented (earlier it does
//   nothing); the context comes back in a later task, with the 'webglcontextrestored' event;
// - a loss by the GPU (`loseByGpu`) is delivered the same way; no restore succeeds until the GPU
//   is ready again (`gpuReady`), and then the browser gives the context back on its own if the
//   loss was prevented.
//
// Tasks (event deliveries, restores) wait in a queue until `runTasks` runs them, as the page's
// event loop would after the current script.
//
// Textures: `texImage2D` of level 0 gives the texture bound to TEXTURE_2D new storage of the
// image's size (a canvas's width and height, or the explicit size), replacing what it had,
// without mipmaps until `generateMipmap`; `texSubImage2D` (the form with a size) writes a
// rectangle inside that storage (from bytes, as many as it covers) and leaves the mipmaps stale. A lost context takes its textures with it; binding a
// texture it did not create (one from before a loss) leaves the binding as it was.

export type GlCall = [string, ...unknown[]];

export interface TextureStorage {
  width: number;
  height: number;
  mipmapped: boolean;
}

export interface FakeGlOptions {
  version?: 1 | 2;
  maxTextureSize?: number;
  /** WebGL 1 only: whether ANGLE_instanced_arrays is offered. */
  instancing?: boolean;
  /** Make shader compilation or linking fail with this log. */
  compileError?: string;
  linkError?: string;
  /** Keep no calls (for benchmarks). */
  record?: boolean;
}

export interface FakeGl {
  gl: WebGL2RenderingContext;
  calls: GlCall[];
  /** Calls of one method, arguments only. */
  callsOf(name: string): unknown[][];
  /** Whether the context is lost now. */
  readonly lost: boolean;
  /** The GPU drops the context (a driver reset); the lost event follows in a task. */
  loseByGpu(): void;
  /** The GPU is usable again: a loss whose event was prevented is restored in a task. */
  gpuReady(): void;
  /** Queues work for "later", as the event loop would. */
  queueTask(task: () => void): void;
  /** Runs queued tasks (and the tasks they queue) until none is left; answers how many ran. */
  runTasks(): number;
  /** Storage of a texture, by default of the one bound to TEXTURE_2D; undefined without any. */
  textureStorage(texture?: WebGLTexture | null): TextureStorage | undefined;
}

const constants = new Map<string, number>();
function constant(name: string): number {
  let value = constants.get(name);
  if (value === undefined) {
    value = 0x8000 + constants.size;
    constants.set(name, value);
  }
  return value;
}

/** Hands a canvas's events to the fake context that belongs to it (see createFakeCanvas). */
type EventSink = (type: string) => boolean;
const eventSinks = new WeakMap<object, (sink: EventSink) => void>();

export function createFakeGl(options: FakeGlOptions = {}): FakeGl {
  const calls: GlCall[] = [];
  const record = options.record ?? true;
  let nextId = 1;
  const attributes = new Map<string, number>();
  const tasks: (() => void)[] = [];
  let lost = false;
  let restoreAllowed = false;
  let lostEventDelivered = false;
  let restoreQueued = false;
  /** Lost by the GPU, which is not usable yet: no restore can succeed. */
  let gpuAway = false;
  let dispatch: EventSink = () => false;
  /** Textures of the living context and their storage (null before the first texImage2D). */
  const textures = new Map<object, TextureStorage | null>();
  let boundTexture: object | null = null;

  const log = (name: string, args: unknown[]) => {
    if (record) calls.push([name, ...args]);
  };
  const queueTask = (task: () => void) => tasks.push(task);

  const deliverLoss = () => {
    textures.clear();
    boundTexture = null;
    lostEventDelivered = false;
    restoreAllowed = false;
    queueTask(() => {
      restoreAllowed = dispatch('webglcontextlost');
      lostEventDelivered = true;
    });
  };
  const restore = () => {
    if (restoreQueued) return;
    restoreQueued = true;
    queueTask(() => {
      restoreQueued = false;
      if (!lost || gpuAway) return;
      lost = false;
      attributes.clear();
      dispatch('webglcontextrestored');
    });
  };

  const instancing = {
    VERTEX_ATTRIB_ARRAY_DIVISOR_ANGLE: 0x88fe,
    vertexAttribDivisorANGLE: (...args: unknown[]) => log('vertexAttribDivisor', args),
    drawArraysInstancedANGLE: (...args: unknown[]) =>
      log(lost ? 'lost:drawArraysInstanced' : 'drawArraysInstanced', args),
  };
  const loseContext: WEBGL_lose_context = {
    loseContext: () => {
      log('loseContext', []);
      if (lost) return; // INVALID_OPERATION: nothing happens
      lost = true;
      deliverLoss();
    },
    restoreContext: () => {
      log('restoreContext', []);
      // INVALID_OPERATION while alive, and before a prevented lost event was delivered.
      if (!lost || !lostEventDelivered || !restoreAllowed) return;
      restore();
    },
  };
  const whileAlive =
    <T>(lostValue: T, method: (...args: never[]) => T) =>
    (...args: never[]): T =>
      lost ? lostValue : method(...args);
  /** Texture calls that change the fake's state; they answer nothing. */
  const textureCalls: Record<string, (...args: never[]) => void> = {
    bindTexture: (target: number, texture: object | null) => {
      if (target !== constant('TEXTURE_2D')) return;
      if (texture === null || textures.has(texture)) boundTexture = texture;
    },
    texImage2D: (...args: unknown[]) => {
      if (args[0] !== constant('TEXTURE_2D') || args[1] !== 0 || !boundTexture) return;
      const source = args[5] as { width: number; height: number } | undefined;
      const [width, height] =
        args.length >= 9 ? [args[3] as number, args[4] as number] : [source?.width, source?.height];
      if (typeof width !== 'number' || typeof height !== 'number') return;
      textures.set(boundTexture, { width, height, mipmapped: false });
    },
    // A band of level 0 inside the storage; outside it (or without storage) WebGL answers
    // INVALID_VALUE / INVALID_OPERATION and changes nothing. The mipmaps are stale afterwards.
    texSubImage2D: (...args: unknown[]) => {
      if (args[0] !== constant('TEXTURE_2D') || args[1] !== 0 || !boundTexture) return;
      const storage = textures.get(boundTexture);
      const [x = 0, y = 0, width = 0, height = 0] = args.slice(2, 6) as number[];
      if (!storage || args.length < 9) return;
      if (x < 0 || y < 0 || x + width > storage.width || y + height > storage.height) return;
      // Bytes too few for the band: INVALID_OPERATION.
      const source = args[8];
      if (ArrayBuffer.isView(source) && source.byteLength < width * height * 4) return;
      storage.mipmapped = false;
    },
    generateMipmap: () => {
      const storage = boundTexture && textures.get(boundTexture);
      if (storage) storage.mipmapped = true;
    },
    deleteTexture: (texture: object | null) => {
      if (!texture) return;
      textures.delete(texture);
      if (boundTexture === texture) boundTexture = null;
    },
  };
  const methods: Record<string, (...args: never[]) => unknown> = {
    createTexture: whileAlive(null, () => {
      const texture = { texture: nextId++ };
      textures.set(texture, null);
      return texture;
    }),
    createBuffer: whileAlive(null, () => ({ buffer: nextId++ })),
    createProgram: whileAlive(null, () => ({ program: nextId++ })),
    createShader: whileAlive(null, () => ({ shader: nextId++ })),
    getShaderParameter: whileAlive(null, () => options.compileError === undefined),
    getProgramParameter: whileAlive(null, () => options.linkError === undefined),
    getShaderInfoLog: whileAlive(null, () => options.compileError ?? ''),
    getProgramInfoLog: whileAlive(null, () => options.linkError ?? ''),
    getAttribLocation: whileAlive(-1, (_program: unknown, name: string) => {
      if (!attributes.has(name)) attributes.set(name, attributes.size);
      return attributes.get(name) ?? -1;
    }),
    getUniformLocation: whileAlive(null, (_program: unknown, name: string) => ({
      uniform: name,
    })),
    getParameter: whileAlive(null, (name: number) =>
      name === constant('MAX_TEXTURE_SIZE') ? (options.maxTextureSize ?? 8192) : null,
    ),
    getExtension: whileAlive(null, (name: string) => {
      if (name === 'ANGLE_instanced_arrays')
        return options.version === 1 && options.instancing !== false ? instancing : null;
      if (name === 'WEBGL_lose_context') return loseContext;
      return null;
    }),
    isContextLost: () => lost,
  };
  const gl = new Proxy({} as WebGL2RenderingContext, {
    get(_target, name) {
      if (typeof name !== 'string') return undefined;
      if (/^[A-Z0-9_]+$/.test(name)) return constant(name);
      if (name === 'drawingBufferWidth' || name === 'drawingBufferHeight') return 0;
      const method = methods[name];
      const textureCall = textureCalls[name];
      return (...args: unknown[]) => {
        // A lost context draws nothing; its calls are kept apart so counts of draws stay true.
        log(lost && !method ? `lost:${name}` : name, args);
        if (textureCall && !lost) (textureCall as (...a: unknown[]) => void)(...args);
        return method ? (method as (...a: unknown[]) => unknown)(...args) : undefined;
      };
    },
  });
  eventSinks.set(gl, (sink) => (dispatch = sink));
  return {
    gl,
    calls,
    callsOf: (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1)),
    get lost() {
      return lost;
    },
    loseByGpu() {
      gpuAway = true;
      if (lost) return;
      lost = true;
      deliverLoss();
    },
    gpuReady() {
      gpuAway = false;
      if (!lost) return;
      if (lostEventDelivered) {
        if (restoreAllowed) restore();
        return;
      }
      // The event is still on its way; the browser restores once it has been prevented.
      queueTask(() => {
        if (restoreAllowed) restore();
      });
    },
    queueTask,
    textureStorage(texture) {
      const storage = textures.get((texture === undefined ? boundTexture : texture) ?? {});
      return storage ? { ...storage } : undefined;
    },
    runTasks() {
      let ran = 0;
      for (let task = tasks.shift(); task; task = tasks.shift()) {
        task();
        ran++;
        if (ran > 10_000) throw new Error('FakeGl: tasks keep queueing tasks');
      }
      return ran;
    },
  };
}

export interface FakeCanvas {
  canvas: HTMLCanvasElement;
  /** Dispatches a canvas event such as 'webglcontextlost'; returns whether the default was prevented. */
  fire(type: string): boolean;
  listeners: Map<string, Set<(event: Event) => void>>;
  /** Context types asked for, in order. */
  requested: string[];
  /** Assignments of the canvas's width or height, each of which replaces its drawing buffer. */
  bufferResets(): number;
}

/**
 * A canvas whose getContext hands out `gl` for the given context types (or nothing). A context
 * made by createFakeGl delivers its loss and restore events to this canvas.
 */
export function createFakeCanvas(
  gl: WebGL2RenderingContext | null,
  types: readonly string[] = ['webgl2'],
): FakeCanvas {
  const listeners = new Map<string, Set<(event: Event) => void>>();
  const requested: string[] = [];
  // As in a browser, once a context has made the drawing buffer, every assignment of the width
  // or the height (even of the same value) replaces it; `bufferResets` counts them.
  let width = 300;
  let height = 150;
  let hasBuffer = false;
  const canvas = {
    bufferResets: 0,
    get width() {
      return width;
    },
    set width(value: number) {
      width = value;
      if (hasBuffer) canvas.bufferResets++;
    },
    get height() {
      return height;
    },
    set height(value: number) {
      height = value;
      if (hasBuffer) canvas.bufferResets++;
    },
    style: {} as Record<string, string>,
    getContext(type: string) {
      requested.push(type);
      const context = types.includes(type) ? gl : null;
      if (context) hasBuffer = true;
      return context;
    },
    addEventListener(
      type: string,
      listener: (event: Event) => void,
      options?: boolean | AddEventListenerOptions,
    ) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      const once = typeof options === 'object' && options.once === true;
      const wrapped = once
        ? Object.assign(
            (event: Event) => {
              listeners.get(type)?.delete(wrapped);
              listener(event);
            },
            { original: listener },
          )
        : listener;
      listeners.get(type)?.add(wrapped);
    },
    removeEventListener(type: string, listener: (event: Event) => void) {
      const set = listeners.get(type);
      if (!set) return;
      for (const entry of set)
        if (entry === listener || (entry as { original?: unknown }).original === listener)
          set.delete(entry);
    },
  };
  const fire = (type: string) => {
    let prevented = false;
    const event = { type, preventDefault: () => (prevented = true) } as unknown as Event;
    for (const listener of [...(listeners.get(type) ?? [])]) listener(event);
    return prevented;
  };
  if (gl) eventSinks.get(gl)?.(fire);
  return {
    canvas: canvas as unknown as HTMLCanvasElement,
    listeners,
    requested,
    fire,
    bufferResets: () => canvas.bufferResets,
  };
}
