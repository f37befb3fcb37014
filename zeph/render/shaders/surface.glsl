// External surfaces: an RGBA texture, or a luma and a chroma plane converted
// with the full-range BT.601 matrix.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(std140, set = 0, binding = ZEPH_GL_UNIFORM_BINDING(1, 0)) uniform SurfaceUniforms {
  vec4 bounds;
  vec4 content_mask_bounds;
  vec4 content_mask_fade_out;
  uint color_format;
  float opacity;
  uint padding0;
  uint padding1;
  uvec4 padding2;
} surface;

layout(location = 0) VARYING vec4 v_clip_distances;
layout(location = 1) VARYING vec2 v_texture_coordinate;

#ifdef ZEPH_ENTRY_vertex_surface
void vertex_surface() {
  vec2 unit = unit_vertex(gl_VertexIndex);
  vec2 position = surface.bounds.xy + unit * surface.bounds.zw;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, Bounds(surface.content_mask_bounds.xy, surface.content_mask_bounds.zw));
  v_texture_coordinate = unit;
}
void main() { vertex_surface(); }
#endif

#ifdef ZEPH_ENTRY_fragment_surface
layout(set = 0, binding = ZEPH_GL_TEXTURE_UNIT(1, 1)) uniform sampler2D surface_texture;
layout(set = 0, binding = ZEPH_GL_TEXTURE_UNIT(1, 2)) uniform sampler2D chroma_texture;
layout(location = 0) out vec4 fragment_color;

// Applied to (Y, Cb, Cr, 1); columns as GLSL stores them.
const mat4 BT601_FULL_RANGE_TO_RGB = mat4(1.0, 1.0, 1.0, 0.0,
                                          0.0, -0.3441, 1.7720, 0.0,
                                          1.4020, -0.7141, 0.0, 0.0,
                                          -0.7010, 0.5291, -0.8860, 1.0);

void fragment_surface() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  float factor = surface.opacity * content_fade(v_clip_distances, surface.content_mask_fade_out);
  vec4 color;
  if (surface.color_format == SURFACE_COLOR_FORMAT_YUV) {
    float luma = texture(surface_texture, v_texture_coordinate).r;
    vec2 chroma = texture(chroma_texture, v_texture_coordinate).rg;
    color = BT601_FULL_RANGE_TO_RGB * vec4(luma, chroma, 1.0);
  } else {
    color = texture(surface_texture, v_texture_coordinate);
  }
  fragment_color = color * factor;
}
void main() { fragment_surface(); }
#endif
