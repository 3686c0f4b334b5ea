// What a canvas's WebGL context has been through, kept across the renderers built on that
// canvas. A canvas hands out one context for its whole life: once a renderer has given the
// context back (`loseContext`, so the page stays within the engine's few contexts), the next
// renderer on the same canvas receives that same context, still lost. It can only be brought
// back through the WEBGL_lose_context extension taken while it was alive (a lost context offers
// no extensions), and only after its lost event was delivered with the default prevented.

export interface CanvasContextRecord {
  /** WEBGL_lose_context of the canvas's context, taken while the context was alive. */
  loseContext: WEBGL_lose_context | null;
  /** The current loss has been announced (its event delivered); restoring may be asked for. */
  lossDelivered: boolean;
}

const records = new WeakMap<HTMLCanvasElement, CanvasContextRecord>();

export function canvasContextRecord(canvas: HTMLCanvasElement): CanvasContextRecord {
  let record = records.get(canvas);
  if (!record) {
    record = { loseContext: null, lossDelivered: false };
    records.set(canvas, record);
  }
  return record;
}

/**
 * Gives the canvas's context back now, keeping it restorable for the next renderer on this
 * canvas: the lost event that follows is prevented even though no renderer listens any more.
 */
export function releaseCanvasContext(
  canvas: HTMLCanvasElement,
  gl: WebGLRenderingContext | WebGL2RenderingContext,
): void {
  const record = canvasContextRecord(canvas);
  if (gl.isContextLost() || !record.loseContext) return;
  record.lossDelivered = false;
  canvas.addEventListener(
    'webglcontextlost',
    (event) => {
      event.preventDefault();
      record.lossDelivered = true;
    },
    { once: true },
  );
  record.loseContext.loseContext();
}
