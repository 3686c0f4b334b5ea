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

// What the atlas upload depends on, as WebGL does it: the render end-to-end test repaints the
// same picture from a grown atlas and after a restore in the real webview.
describe('the fake context keeps texture storage as WebGL does', () => {
  it("replaces a texture's storage with each level-0 image and loses textures with the context", () => {
    const fake = createFakeGl();
    const canvas = createFakeCanvas(fake.gl);
    canvas.canvas.addEventListener('webglcontextlost', (event) => event.preventDefault());
    const gl = fake.gl;
    const extension = gl.getExtension('WEBGL_lose_context') as WEBGL_lose_context;
    const texture = gl.createTexture();
    expect(fake.textureStorage(texture)).toBeUndefined();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, {
      width: 512,
      height: 512,
    } as HTMLCanvasElement);
    expect(fake.textureStorage()).toEqual({ width: 512, height: 512, mipmapped: false });
    gl.generateMipmap(gl.TEXTURE_2D);
    expect(fake.textureStorage(texture)).toEqual({ width: 512, height: 512, mipmapped: true });
    // A new size replaces the storage; its mipmaps must be built again.
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1024, 1024, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    expect(fake.textureStorage(texture)).toEqual({ width: 1024, height: 1024, mipmapped: false });
    extension.loseContext();
    expect(fake.textureStorage(texture)).toBeUndefined();
    fake.runTasks();
    extension.restoreContext();
    fake.runTasks();
    expect(gl.isContextLost()).toBe(false);
    // A texture of the lost context cannot be bound, so nothing receives this image.
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 64, 64, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    expect(fake.textureStorage()).toBeUndefined();
    expect(fake.textureStorage(texture)).toBeUndefined();
  });
});
