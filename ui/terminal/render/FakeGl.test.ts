import { describe, expect, it } from 'vitest';
import { createFakeCanvas, createFakeGl } from './FakeGl';

// The sequence measured in WebKitGTK's webview (see the header of FakeGl.ts); the renderer's
// tests rely on the fake answering the same way.
describe('the fake context loses and restores as WebKitGTK does', () => {
  function setUp() {
    const fake = createFakeGl();
    const canvas = createFakeCanvas(fake.gl);
    const gl = canvas.canvas.getContext('webgl2') as WebGL2RenderingContext;
    const extension = gl.getExtension('WEBGL_lose_context') as WEBGL_lose_context;
    return { fake, canvas, gl, extension };
  }

  it('stays lost on its canvas until a prevented loss is restored', () => {
    const { fake, canvas, gl, extension } = setUp();
    const events: string[] = [];
    canvas.canvas.addEventListener('webglcontextlost', (event) => {
      events.push('lost');
      event.preventDefault();
    });
    canvas.canvas.addEventListener('webglcontextrestored', () => events.push('restored'));
    extension.loseContext();
    expect(gl.isContextLost()).toBe(true);
    expect(canvas.canvas.getContext('webgl2')).toBe(gl);
    expect(gl.getExtension('WEBGL_lose_context')).toBeNull();
    expect(gl.createShader(gl.VERTEX_SHADER)).toBeNull();
    // Asking before the lost event was delivered does nothing.
    extension.restoreContext();
    fake.runTasks();
    expect(events).toEqual(['lost']);
    expect(gl.isContextLost()).toBe(true);
    extension.restoreContext();
    fake.runTasks();
    expect(events).toEqual(['lost', 'restored']);
    expect(gl.isContextLost()).toBe(false);
    expect(gl.createShader(gl.VERTEX_SHADER)).not.toBeNull();
  });

  it('cannot be restored when nobody prevented the lost event', () => {
    const { fake, gl, extension } = setUp();
    extension.loseContext();
    fake.runTasks();
    extension.restoreContext();
    fake.runTasks();
    expect(gl.isContextLost()).toBe(true);
  });
});
