// The cell shaders, in GLSL ES 1.00 so that one source serves WebGL 2 and WebGL 1 with
// ANGLE_instanced_arrays. Each cell is one instance of a unit quad: the vertex shader places it
// by column and row top and picks its glyph rectangle; the fragment shader blends the glyph
// over the cell's background and writes premultiplied colour (the canvas is premultiplied).

export const VERTEX_SHADER = `
attribute vec2 a_position;
attribute vec2 a_cellPos;
attribute float a_pixelY;
attribute vec4 a_glyphUV;
attribute vec2 a_glyphBounds;
attribute vec3 a_fgColor;
attribute vec3 a_bgColor;
attribute float a_bgAlpha;
attribute float a_glyphColor;
uniform vec2 u_resolution;
uniform vec2 u_cellSize;
varying vec2 v_uv;
varying float v_cellX;
varying vec3 v_fg;
varying vec3 v_bg;
varying float v_bgAlpha;
varying float v_glyphColor;
void main() {
  float localX = a_glyphBounds.x + a_position.x * a_glyphBounds.y;
  vec2 pixel = vec2(a_cellPos.x * u_cellSize.x + localX, a_pixelY + a_position.y * u_cellSize.y);
  vec2 clip = pixel / u_resolution * 2.0 - 1.0;
  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);
  v_uv = a_glyphUV.xy + a_position * a_glyphUV.zw;
  v_cellX = localX / u_cellSize.x;
  v_fg = a_fgColor;
  v_bg = a_bgColor;
  v_bgAlpha = a_bgAlpha;
  v_glyphColor = a_glyphColor;
}
`;

export const FRAGMENT_SHADER = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D u_atlas;
varying vec2 v_uv;
varying float v_cellX;
varying vec3 v_fg;
varying vec3 v_bg;
varying float v_bgAlpha;
varying float v_glyphColor;
void main() {
  vec4 texel = texture2D(u_atlas, v_uv);
  // The background fills only the cell's own width; an italic overhang paints ink only.
  float bgAlpha = v_bgAlpha * step(0.0, v_cellX) * step(v_cellX, 1.0);
  // Ink, premultiplied: a font glyph's coverage is its red channel, a colour glyph brings its own.
  vec4 ink = v_glyphColor > 0.5 ? texel : vec4(v_fg * texel.r, texel.r);
  gl_FragColor = vec4(ink.rgb + v_bg * bgAlpha * (1.0 - ink.a), ink.a + bgAlpha * (1.0 - ink.a));
}
`;
