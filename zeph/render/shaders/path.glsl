// Paths: triangles rasterized into the multisampled path texture with the
// coverage of their curve coordinates, then composited as rectangles.
#version 450
#extension GL_GOOGLE_include_directive : require
#define ZEPH_READS_INSTANCES
#include "common.glsl"

const uint PATH_RASTERIZATION_VERTEX_WORDS = 26u;
const uint PATH_SPRITE_WORDS = 4u;

#if defined(ZEPH_ENTRY_vertex_path_rasterization) || defined(ZEPH_ENTRY_fragment_path_rasterization)
layout(location = 0) VARYING vec4 v_clip_distances;
layout(location = 1) VARYING vec2 v_curve;
layout(location = 2) flat VARYING vec4 v_bounds;
layout(location = 3) flat VARYING vec4 v_paint_parameters;
layout(location = 4) flat VARYING vec4 v_paint_solid;
layout(location = 5) flat VARYING vec4 v_paint_stop0;
layout(location = 6) flat VARYING vec4 v_paint_stop1;
#endif

#ifdef ZEPH_ENTRY_vertex_path_rasterization
void vertex_path_rasterization() {
  uint at = uint(gl_VertexIndex) * PATH_RASTERIZATION_VERTEX_WORDS;
  vec2 position = read_vec2(at);
  Bounds bounds = read_bounds(at + 22u);
  PreparedPaint paint = prepare_paint(read_background(at + 4u));
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, bounds);
  v_curve = read_vec2(at + 2u);
  v_bounds = vec4(bounds.origin, bounds.size);
  v_paint_parameters = paint.parameters;
  v_paint_solid = paint.solid;
  v_paint_stop0 = paint.stop0;
  v_paint_stop1 = paint.stop1;
}
void main() { vertex_path_rasterization(); }
#endif

#ifdef ZEPH_ENTRY_fragment_path_rasterization
layout(location = 0) out vec4 fragment_color;
void fragment_path_rasterization() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  vec2 dx = dFdx(v_curve);
  vec2 dy = dFdy(v_curve);
  float coverage = 1.0;
  if (length(vec2(dx.x, dy.x)) >= MIN_PATH_GRADIENT) {
    float u = v_curve.x;
    float f = u * u - v_curve.y;
    vec2 gradient = vec2(2.0 * u * dx.x - dx.y, 2.0 * u * dy.x - dy.y);
    coverage = coverage_of(f / length(gradient));
  }
  PreparedPaint paint = PreparedPaint(v_paint_parameters, v_paint_solid, v_paint_stop0, v_paint_stop1);
  vec4 color = paint_color(paint, gl_FragCoord.xy, Bounds(v_bounds.xy, v_bounds.zw));
  float alpha = color.a * coverage;
  fragment_color = vec4(color.rgb * alpha, alpha);
}
void main() { fragment_path_rasterization(); }
#endif

#ifdef ZEPH_ENTRY_vertex_path
void vertex_path() {
  uint at = uint(gl_InstanceIndex) * PATH_SPRITE_WORDS;
  Bounds bounds = read_bounds(at);
  gl_Position = to_clip_position(bounds.origin + unit_vertex(gl_VertexIndex) * bounds.size);
}
void main() { vertex_path(); }
#endif

#ifdef ZEPH_ENTRY_fragment_path
layout(set = 0, binding = ZEPH_GL_TEXTURE_UNIT(1, 1)) uniform sampler2D path_texture;
layout(location = 0) out vec4 fragment_color;
void fragment_path() {
  fragment_color = texture(path_texture, gl_FragCoord.xy / globals.viewport_size);
}
void main() { fragment_path(); }
#endif
