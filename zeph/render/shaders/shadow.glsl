// Gaussian box shadows, outset and inset, unsmoothed.
#version 450
#extension GL_GOOGLE_include_directive : require
#define ZEPH_READS_INSTANCES
#include "common.glsl"

const uint SHADOW_WORDS = 46u;

layout(location = 0) VARYING vec4 v_clip_distances;
layout(location = 1) flat VARYING vec4 v_fade_out;
layout(location = 2) flat VARYING vec4 v_bounds;
layout(location = 3) flat VARYING vec4 v_corner_radii;
layout(location = 4) flat VARYING vec4 v_element_bounds;
layout(location = 5) flat VARYING vec4 v_element_corner_radii;
// (blur radius, inset, unused, unused)
layout(location = 6) flat VARYING vec4 v_shadow;
layout(location = 7) flat VARYING vec4 v_paint_parameters;
layout(location = 8) flat VARYING vec4 v_paint_solid;
layout(location = 9) flat VARYING vec4 v_paint_stop0;
layout(location = 10) flat VARYING vec4 v_paint_stop1;

#ifdef ZEPH_VERTEX
void vertex_shadow() {
  uint at = uint(gl_InstanceIndex) * SHADOW_WORDS;
  float sigma = read_f32(at + 1u);
  Bounds bounds = read_bounds(at + 2u);
  ContentMask mask = read_content_mask(at + 10u);
  PreparedPaint paint = prepare_paint(read_background(at + 18u));
  Bounds element = read_bounds(at + 36u);
  bool inset = read_u32(at + 44u) != 0u;
  Bounds drawn = inset ? element
                       : Bounds(bounds.origin - GAUSSIAN_CUTOFF_STANDARD_DEVIATIONS * sigma,
                                bounds.size + 2.0 * GAUSSIAN_CUTOFF_STANDARD_DEVIATIONS * sigma);
  vec2 position = drawn.origin + unit_vertex(gl_VertexIndex) * drawn.size;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, mask.bounds);
  v_fade_out = mask.fade_out;
  v_bounds = vec4(bounds.origin, bounds.size);
  v_corner_radii = read_vec4(at + 6u);
  v_element_bounds = vec4(element.origin, element.size);
  v_element_corner_radii = read_vec4(at + 40u);
  v_shadow = vec4(sigma, inset ? 1.0 : 0.0, 0.0, 0.0);
  v_paint_parameters = paint.parameters;
  v_paint_solid = paint.solid;
  v_paint_stop0 = paint.stop0;
  v_paint_stop1 = paint.stop1;
}

void main() { vertex_shadow(); }
#else
layout(location = 0) out vec4 fragment_color;

// The horizontal coverage of the blurred rounded rectangle along the row at
// vertical offset `row` from its centre.
float row_coverage(float x, float row, vec2 half_size, float radius, float sigma) {
  float below_corner = min(half_size.y - radius - abs(row), 0.0);
  float extent = (half_size.x - radius) + sqrt(max(0.0, radius * radius - below_corner * below_corner));
  float scale = sqrt(0.5) / sigma;
  return 0.5 * error_function((x + extent) * scale) - 0.5 * error_function((x - extent) * scale);
}

float blurred_coverage(vec2 point, Bounds bounds, vec4 radii, float sigma) {
  vec2 half_size = bounds.size * 0.5;
  vec2 p = point - (bounds.origin + half_size);
  float radius = quadrant_radius(p, radii);
  float reach = GAUSSIAN_CUTOFF_STANDARD_DEVIATIONS * sigma;
  float low = clamp(-reach, p.y - half_size.y, p.y + half_size.y);
  float high = clamp(reach, p.y - half_size.y, p.y + half_size.y);
  float step_size = (high - low) / float(SHADOW_INTEGRATION_SAMPLE_COUNT);
  float total = 0.0;
  for (int i = 0; i < SHADOW_INTEGRATION_SAMPLE_COUNT; ++i) {
    float s = low + (float(i) + 0.5) * step_size;
    total += row_coverage(p.x, p.y - s, half_size, radius, sigma) * gaussian(s, sigma) * step_size;
  }
  return total;
}

void fragment_shadow() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  vec2 point = gl_FragCoord.xy;
  float fade = content_fade(v_clip_distances, v_fade_out);
  Bounds bounds = Bounds(v_bounds.xy, v_bounds.zw);
  Bounds element = Bounds(v_element_bounds.xy, v_element_bounds.zw);
  bool inset = v_shadow.y > 0.5;
  float sigma = v_shadow.x;
  float coverage = sigma == 0.0 ? coverage_of(rounded_rectangle_distance(point, bounds, v_corner_radii))
                                : blurred_coverage(point, bounds, v_corner_radii, sigma);
  if (inset) coverage = (1.0 - coverage) * coverage_of(rounded_rectangle_distance(point, element, v_element_corner_radii));
  PreparedPaint paint = PreparedPaint(v_paint_parameters, v_paint_solid, v_paint_stop0, v_paint_stop1);
  vec4 color = paint_color(paint, point, inset ? element : bounds);
  fragment_color = output_color(color, coverage * fade);
}

void main() { fragment_shadow(); }
#endif
