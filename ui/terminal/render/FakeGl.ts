// A recording stand-in for a WebGL context, for running the renderer in node (tests and the CPU
// benchmark). Every method call is recorded as [name, ...arguments]; constants are distinct
// numbers; objects it creates are small records with an id. It checks nothing about GL state.

export type GlCall = [string, ...unknown[]];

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
  lost: boolean;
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

export function createFakeGl(options: FakeGlOptions = {}): FakeGl {
  const calls: GlCall[] = [];
  const record = options.record ?? true;
  let nextId = 1;
  const attributes = new Map<string, number>();
  const state: FakeGl = {
    gl: undefined as unknown as WebGL2RenderingContext,
    calls,
    callsOf: (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1)),
    lost: false,
  };
  const log = (name: string, args: unknown[]) => {
    if (record) calls.push([name, ...args]);
  };
  const instancing = {
    VERTEX_ATTRIB_ARRAY_DIVISOR_ANGLE: 0x88fe,
    vertexAttribDivisorANGLE: (...args: unknown[]) => log('vertexAttribDivisor', args),
    drawArraysInstancedANGLE: (...args: unknown[]) => log('drawArraysInstanced', args),
  };
  const loseContext = {
    loseContext: () => log('loseContext', []),
    restoreContext: () => log('restoreContext', []),
  };
  const methods: Record<string, (...args: never[]) => unknown> = {
    createTexture: () => ({ texture: nextId++ }),
    createBuffer: () => ({ buffer: nextId++ }),
    createProgram: () => ({ program: nextId++ }),
    createShader: () => ({ shader: nextId++ }),
    getShaderParameter: () => options.compileError === undefined,
    getProgramParameter: () => options.linkError === undefined,
    getShaderInfoLog: () => options.compileError ?? '',
    getProgramInfoLog: () => options.linkError ?? '',
    getAttribLocation: (_program: unknown, name: string) => {
      if (!attributes.has(name)) attributes.set(name, attributes.size);
      return attributes.get(name);
    },
    getUniformLocation: (_program: unknown, name: string) => ({ uniform: name }),
    getParameter: (name: number) =>
      name === constant('MAX_TEXTURE_SIZE') ? (options.maxTextureSize ?? 8192) : null,
    getExtension: (name: string) => {
      if (name === 'ANGLE_instanced_arrays')
        return options.version === 1 && options.instancing !== false ? instancing : null;
      if (name === 'WEBGL_lose_context') return loseContext;
      return null;
    },
    isContextLost: () => state.lost,
  };
  state.gl = new Proxy({} as WebGL2RenderingContext, {
    get(_target, name) {
      if (typeof name !== 'string') return undefined;
      if (/^[A-Z0-9_]+$/.test(name)) return constant(name);
      if (name === 'drawingBufferWidth' || name === 'drawingBufferHeight') return 0;
      const method = methods[name];
      return (...args: unknown[]) => {
        log(name, args);
        return method ? (method as (...a: unknown[]) => unknown)(...args) : undefined;
      };
    },
  });
  return state;
}

export interface FakeCanvas {
  canvas: HTMLCanvasElement;
  /** Dispatches a canvas event such as 'webglcontextlost'; returns whether the default was prevented. */
  fire(type: string): boolean;
  listeners: Map<string, Set<(event: Event) => void>>;
  /** Context types asked for, in order. */
  requested: string[];
}

/** A canvas whose getContext hands out `gl` for the given context types (or nothing). */
export function createFakeCanvas(
  gl: WebGL2RenderingContext | null,
  types: readonly string[] = ['webgl2'],
): FakeCanvas {
  const listeners = new Map<string, Set<(event: Event) => void>>();
  const requested: string[] = [];
  const canvas = {
    width: 300,
    height: 150,
    style: {} as Record<string, string>,
    getContext(type: string) {
      requested.push(type);
      return types.includes(type) ? gl : null;
    },
    addEventListener(type: string, listener: (event: Event) => void) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type)?.add(listener);
    },
    removeEventListener(type: string, listener: (event: Event) => void) {
      listeners.get(type)?.delete(listener);
    },
  };
  return {
    canvas: canvas as unknown as HTMLCanvasElement,
    listeners,
    requested,
    fire(type) {
      let prevented = false;
      const event = { type, preventDefault: () => (prevented = true) } as unknown as Event;
      for (const listener of listeners.get(type) ?? []) listener(event);
      return prevented;
    },
  };
}
