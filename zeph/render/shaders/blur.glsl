// The blur passes of backdrop and content filters: a downsample, one
// Gaussian pass per direction, and the composite.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(std140, set = 0, binding = ZEPH_GL_UNIFORM_BINDING(1, 0)) uniform BlurUniforms {
  vec4 bounds;
  vec4 content_mask;
  vec4 corner_radii;
  vec2 direction;
  float standard_deviation;
  float opacity;
  uint sample_count;
  float sample_step;
  uint composite_clip;
  uint downsample_mode;
  vec2 source_size;
  vec2 target_size;
  float corner_smoothing;
  uint padding0;
  uint padding1;
  uint padding2;
} blur;

layout(set = 0, binding = ZEPH_GL_TEXTURE_UNIT(1, 1)) uniform sampler2D source_texture;

#if defined(ZEPH_ENTRY_vertex_blur_fullscreen) || defined(ZEPH_ENTRY_fragment_blur_downsample) || \
    defined(ZEPH_ENTRY_fragment_blur)
layout(location = 0) VARYING vec2 v_texture_coordinate;
#endif

#ifdef ZEPH_ENTRY_vertex_blur_fullscreen
// One triangle over the whole target: (0, 0), (2, 0), (0, 2) in texture coordinates.
void vertex_blur_fullscreen() {
  vec2 coordinate = vec2(float((gl_VertexIndex * 2) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(2.0 * coordinate.x - 1.0, 1.0 - 2.0 * coordinate.y, 0.0, 1.0);
  v_texture_coordinate = coordinate;
}
void main() { vertex_blur_fullscreen(); }
#endif

#ifdef ZEPH_ENTRY_fragment_blur_downsample
layout(location = 0) out vec4 fragment_color;
void fragment_blur_downsample() {
  vec2 coordinate = v_texture_coordinate;
  if (blur.downsample_mode == DOWNSAMPLE_MODE_HALF_RESOLUTION)
    coordinate = min((floor(gl_FragCoord.xy) + 0.5) / blur.target_size, (blur.source_size - 0.5) / blur.source_size);
  fragment_color = texture(source_texture, coordinate);
}
void main() { fragment_blur_downsample(); }
#endif

#ifdef ZEPH_ENTRY_fragment_blur
layout(location = 0) out vec4 fragment_color;
void fragment_blur() {
  float sigma = blur.standard_deviation;
  float weight = gaussian(0.0, sigma);
  vec4 sum = texture(source_texture, v_texture_coordinate) * weight;
  float total = weight;
  for (uint i = 1u; i <= blur.sample_count; ++i) {
    float distance = float(i) * blur.sample_step;
    float w = gaussian(distance, sigma);
    vec2 offset = blur.direction * distance;
    sum += (texture(source_texture, v_texture_coordinate + offset) +
            texture(source_texture, v_texture_coordinate - offset)) * w;
    total += 2.0 * w;
  }
  fragment_color = sum / max(total, MIN_NORMALIZED_WEIGHT);
}
void main() { fragment_blur(); }
#endif

#if defined(ZEPH_ENTRY_vertex_blur_composite) || defined(ZEPH_ENTRY_fragment_blur_composite)
layout(location = 0) VARYING vec4 v_clip_distances;
#endif

#ifdef ZEPH_ENTRY_vertex_blur_composite
void vertex_blur_composite() {
  vec2 position = blur.bounds.xy + unit_vertex(gl_VertexIndex) * blur.bounds.zw;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, Bounds(blur.content_mask.xy, blur.content_mask.zw));
}
void main() { vertex_blur_composite(); }
#endif

#ifdef ZEPH_ENTRY_fragment_blur_composite
layout(location = 0) out vec4 fragment_color;
void fragment_blur_composite() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  float coverage = 1.0;
  if (blur.composite_clip == BLUR_COMPOSITE_CLIP_ROUNDED_BOUNDS)
    coverage = coverage_of(rounded_rectangle_distance(gl_FragCoord.xy, Bounds(blur.bounds.xy, blur.bounds.zw),
                                                      blur.corner_radii));
  fragment_color = texture(source_texture, gl_FragCoord.xy / blur.target_size) * coverage * blur.opacity;
}
void main() { fragment_blur_composite(); }
#endif
