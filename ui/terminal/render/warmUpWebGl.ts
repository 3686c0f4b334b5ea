// The first WebGL context a page makes pays for starting the GL stack (the driver loaded and its
// display opened; under a software GL most of what the context costs), later ones only for
// themselves. The first terminal pane makes its context after the settings are read, the pane
// rendered and its faces loaded, each a wait on the application during which the page's
// thread has little to do: a 1×1 context made early, in one of those waits, and given back at
// once moves that start off the pane's path, and splits what was one long hold-up of the
// page's thread in two.
import { openContext } from './WebGlRenderer';

/**
 * Makes a context of the kind the renderer asks for on a throwaway canvas and loses it at once,
 * so that it does not count against the webview's limit of live contexts. Never throws: a
 * page without WebGL finds out in the pane's own set-up, which falls back as it always did.
 */
export function warmUpWebGl(doc: Document = document): void {
  try {
    const canvas = doc.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const { gl } = openContext(canvas);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  } catch {
    // Nothing to warm up.
  }
}
