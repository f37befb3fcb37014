// Glyph and image sprites from the atlas: monochrome coverage, per-channel
// (subpixel) coverage through dual-source blending, and colour images.
#version 450
#extension GL_GOOGLE_include_directive : require
#define ZEPH_READS_INSTANCES
#include "common.glsl"

const uint MONOCHROME_SPRITE_WORDS = 32u;  // also the subpixel sprite's
const uint POLYCHROME_SPRITE_WORDS = 28u;

layout(set = 0, binding = ZEPH_GL_TEXTURE_UNIT(1, 1)) uniform sampler2D sprite_texture;

layout(location = 0) VARYING vec4 v_clip_distances;
layout(location = 1) flat VARYING vec4 v_fade_out;
// The tile's texel position (interpolated); divided by the texture size per fragment.
layout(location = 2) VARYING vec2 v_tile_texel;
layout(location = 3) flat VARYING vec4 v_color;
// Polychrome: (grayscale, opacity, unused, unused), the bounds and radii.
layout(location = 4) flat VARYING vec4 v_image;
layout(location = 5) flat VARYING vec4 v_bounds;
layout(location = 6) flat VARYING vec4 v_corner_radii;

#if defined(ZEPH_ENTRY_vertex_monochrome_sprite) || defined(ZEPH_ENTRY_vertex_subpixel_sprite)
void vertex_glyph_sprite() {
  uint at = uint(gl_InstanceIndex) * MONOCHROME_SPRITE_WORDS;
  Bounds bounds = read_bounds(at + 2u);
  ContentMask mask = read_content_mask(at + 6u);
  vec2 tile_origin = vec2(float(int(read_u32(at + 22u))), float(int(read_u32(at + 23u))));
  vec2 tile_size = vec2(float(int(read_u32(at + 24u))), float(int(read_u32(at + 25u))));
  // Rows of the matrix are the stored pairs.
  mat2 rotation_scale = mat2(read_f32(at + 26u), read_f32(at + 28u), read_f32(at + 27u), read_f32(at + 29u));
  vec2 translation = read_vec2(at + 30u);
  vec2 unit = unit_vertex(gl_VertexIndex);
  vec2 position = rotation_scale * (bounds.origin + unit * bounds.size) + translation;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, mask.bounds);
  v_fade_out = mask.fade_out;
  v_tile_texel = tile_origin + unit * tile_size;
  v_color = hsla_to_rgba(read_vec4(at + 14u));
  v_image = vec4(0.0);
  v_bounds = vec4(bounds.origin, bounds.size);
  v_corner_radii = vec4(0.0);
}
#endif

#ifdef ZEPH_ENTRY_vertex_monochrome_sprite
void vertex_monochrome_sprite() { vertex_glyph_sprite(); }
void main() { vertex_monochrome_sprite(); }
#endif

#ifdef ZEPH_ENTRY_vertex_subpixel_sprite
void vertex_subpixel_sprite() { vertex_glyph_sprite(); }
void main() { vertex_subpixel_sprite(); }
#endif

#ifdef ZEPH_ENTRY_vertex_polychrome_sprite
void vertex_polychrome_sprite() {
  uint at = uint(gl_InstanceIndex) * POLYCHROME_SPRITE_WORDS;
  Bounds bounds = read_bounds(at + 4u);
  ContentMask mask = read_content_mask(at + 8u);
  vec2 tile_origin = vec2(float(int(read_u32(at + 24u))), float(int(read_u32(at + 25u))));
  vec2 tile_size = vec2(float(int(read_u32(at + 26u))), float(int(read_u32(at + 27u))));
  vec2 unit = unit_vertex(gl_VertexIndex);
  vec2 position = bounds.origin + unit * bounds.size;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, mask.bounds);
  v_fade_out = mask.fade_out;
  v_tile_texel = tile_origin + unit * tile_size;
  v_color = vec4(0.0);
  v_image = vec4(read_u32(at + 1u) != 0u ? 1.0 : 0.0, read_f32(at + 2u), 0.0, 0.0);
  v_bounds = vec4(bounds.origin, bounds.size);
  v_corner_radii = read_vec4(at + 16u);
}
void main() { vertex_polychrome_sprite(); }
#endif

#ifdef ZEPH_FRAGMENT
vec4 sample_tile() {
  return texture(sprite_texture, v_tile_texel / vec2(textureSize(sprite_texture, 0)));
}
#endif

#ifdef ZEPH_ENTRY_fragment_monochrome_sprite
layout(location = 0) out vec4 fragment_color;
void fragment_monochrome_sprite() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  float fade = content_fade(v_clip_distances, v_fade_out);
  float k = contrast_factor(v_color.rgb, font_rasterization.grayscale_enhanced_contrast);
  float brightness = dot(v_color.rgb, REC_601_LUMA_WEIGHTS);
  float coverage = corrected_coverage(sample_tile().r, k, brightness);
  fragment_color = output_color(v_color, coverage * fade);
}
void main() { fragment_monochrome_sprite(); }
#endif

#ifdef ZEPH_ENTRY_fragment_subpixel_sprite
// The second output is the per-channel blend factor of the first.
layout(location = 0, index = 0) out vec4 fragment_color;
layout(location = 0, index = 1) out vec4 fragment_blend;
void fragment_subpixel_sprite() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    fragment_blend = vec4(0.0);
    return;
  }
  float fade = content_fade(v_clip_distances, v_fade_out);
  vec3 coverage = sample_tile().rgb;
  if (font_rasterization.uses_blue_green_red_subpixel_order == SHADER_BOOL_ENABLED) coverage = coverage.bgr;
  float k = contrast_factor(v_color.rgb, font_rasterization.subpixel_enhanced_contrast);
  vec3 corrected = vec3(corrected_coverage(coverage.r, k, v_color.r), corrected_coverage(coverage.g, k, v_color.g),
                        corrected_coverage(coverage.b, k, v_color.b));
  fragment_color = vec4(v_color.rgb, 1.0);
  fragment_blend = vec4(v_color.a * corrected * fade, 1.0);
}
void main() { fragment_subpixel_sprite(); }
#endif

#ifdef ZEPH_ENTRY_fragment_polychrome_sprite
layout(location = 0) out vec4 fragment_color;
void fragment_polychrome_sprite() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  float fade = content_fade(v_clip_distances, v_fade_out);
  vec4 color = sample_tile();
  if (v_image.x > 0.5) color = vec4(vec3(dot(color.rgb, LINEAR_RGB_LUMA_WEIGHTS)), color.a);
  Bounds bounds = Bounds(v_bounds.xy, v_bounds.zw);
  float coverage = coverage_of(rounded_rectangle_distance(gl_FragCoord.xy, bounds, v_corner_radii));
  fragment_color = output_color(color, v_image.y * coverage * fade);
}
void main() { fragment_polychrome_sprite(); }
#endif
