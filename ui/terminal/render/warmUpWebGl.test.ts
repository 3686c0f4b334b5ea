import { describe, expect, it } from 'vitest';
import { createFakeCanvas, createFakeGl } from './FakeGl';
import { warmUpWebGl } from './warmUpWebGl';

function documentWith(canvas: HTMLCanvasElement): Document {
  return { createElement: () => canvas } as unknown as Document;
}

describe('warmUpWebGl', () => {
  it.each([
    ['WebGL 2', 2 as const, ['webgl2'], ['webgl2']],
    ['WebGL 1 only', 1 as const, ['webgl'], ['webgl2', 'webgl']],
  ])(
    'with %s, makes a 1×1 context of the renderer kind and gives it back at once',
    (_, version, types, asked) => {
      const fake = createFakeGl({ version });
      const { canvas, requested } = createFakeCanvas(fake.gl, types);
      warmUpWebGl(documentWith(canvas));
      expect(requested).toEqual(asked);
      expect([canvas.width, canvas.height]).toEqual([1, 1]);
      // A context left alive would count against the webview's limit for the panes' own.
      expect(fake.gl.isContextLost()).toBe(true);
    },
  );

  it('leaves a page without WebGL (or whose canvas throws) to the pane set-up', () => {
    const none = createFakeCanvas(null, []);
    expect(() => warmUpWebGl(documentWith(none.canvas))).not.toThrow();
    expect(none.requested).toEqual(['webgl2', 'webgl']);
    const throwing = {
      createElement: () => {
        throw new Error('no canvas');
      },
    } as unknown as Document;
    expect(() => warmUpWebGl(throwing)).not.toThrow();
  });
});
