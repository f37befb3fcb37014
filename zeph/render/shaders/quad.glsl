// Rounded rectangles with a paint, solid or dashed borders, unsmoothed.
#version 450
#extension GL_GOOGLE_include_directive : require
#define ZEPH_READS_INSTANCES
#include "common.glsl"

const uint QUAD_WORDS = 62u;

layout(location = 0) VARYING vec4 v_clip_distances;
layout(location = 1) flat VARYING vec4 v_bounds;
layout(location = 2) flat VARYING vec4 v_fade_out;
layout(location = 3) flat VARYING vec4 v_background_parameters;
layout(location = 4) flat VARYING vec4 v_background_solid;
layout(location = 5) flat VARYING vec4 v_background_stop0;
layout(location = 6) flat VARYING vec4 v_background_stop1;
layout(location = 7) flat VARYING vec4 v_border_parameters;
layout(location = 8) flat VARYING vec4 v_border_solid;
layout(location = 9) flat VARYING vec4 v_border_stop0;
layout(location = 10) flat VARYING vec4 v_border_stop1;
layout(location = 11) flat VARYING vec4 v_corner_radii;
layout(location = 12) flat VARYING vec4 v_border_widths;
// (border style, dash length, dash gap, unused)
layout(location = 13) flat VARYING vec4 v_dashes;

#ifdef ZEPH_VERTEX
void vertex_quad() {
  uint at = uint(gl_InstanceIndex) * QUAD_WORDS;
  Bounds bounds = read_bounds(at + 4u);
  ContentMask mask = read_content_mask(at + 8u);
  PreparedPaint background = prepare_paint(read_background(at + 16u));
  PreparedPaint border = prepare_paint(read_background(at + 34u));
  vec2 position = bounds.origin + unit_vertex(gl_VertexIndex) * bounds.size;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, mask.bounds);
  v_bounds = vec4(bounds.origin, bounds.size);
  v_fade_out = mask.fade_out;
  v_background_parameters = background.parameters;
  v_background_solid = background.solid;
  v_background_stop0 = background.stop0;
  v_background_stop1 = background.stop1;
  v_border_parameters = border.parameters;
  v_border_solid = border.solid;
  v_border_stop0 = border.stop0;
  v_border_stop1 = border.stop1;
  v_corner_radii = read_vec4(at + 52u);
  v_border_widths = read_vec4(at + 56u);
  v_dashes = vec4(float(read_u32(at + 1u)), read_f32(at + 2u), read_f32(at + 3u), 0.0);
}

void main() { vertex_quad(); }
#else
layout(location = 0) out vec4 fragment_color;

// Straight-alpha compositing of `upper` over `lower`.
vec4 over(vec4 upper, vec4 lower) {
  float alpha = upper.a + lower.a * (1.0 - upper.a);
  if (alpha == 0.0) return vec4(0.0);
  return vec4((upper.rgb * upper.a + lower.rgb * lower.a * (1.0 - upper.a)) / alpha, alpha);
}

float side_velocity(float width, float period) {
  return width > 0.0 ? (1.0 / period) / width : 0.0;
}

// The smaller non-zero velocity of a corner's two sides.
float corner_velocity(float first, float second) {
  if (first == 0.0) return second;
  if (second == 0.0) return first;
  return min(first, second);
}

// Coverage of the dash pattern at `point` (relative to the quad's origin);
// 1 where the border is solid.
float dash_coverage(vec2 point, vec2 size, vec4 radii, vec4 widths, vec2 corner_centre_offset, bool near_corner) {
  float dash = max(v_dashes.y, 0.0);
  float period_pixels = dash + max(v_dashes.z, 0.0);
  if (period_pixels <= 0.0) return 1.0;
  float dash_periods = dash / period_pixels;
  // widths: (top, right, bottom, left); radii: (top left, top right, bottom right, bottom left)
  float top = side_velocity(widths.x, period_pixels);
  float right = side_velocity(widths.y, period_pixels);
  float bottom = side_velocity(widths.z, period_pixels);
  float left = side_velocity(widths.w, period_pixels);
  bool horizontal = corner_centre_offset.x < corner_centre_offset.y;
  float position;
  float perimeter;
  float velocity;
  bool rounded = any(notEqual(radii, vec4(0.0)));
  if (!rounded) {
    if (horizontal) {
      velocity = side_velocity(max(widths.x, widths.z), period_pixels);
      position = point.x * velocity;
      perimeter = size.x * velocity - dash_periods;
    } else {
      velocity = side_velocity(max(widths.y, widths.w), period_pixels);
      position = point.y * velocity;
      perimeter = size.y * velocity - dash_periods;
    }
  } else {
    float quarter = PI / 2.0;
    float top_right = corner_velocity(top, right);
    float bottom_right = corner_velocity(bottom, right);
    float bottom_left = corner_velocity(bottom, left);
    float top_left = corner_velocity(top, left);
    float top_end = (size.x - radii.x - radii.y) * top;
    float top_right_end = top_end + radii.y * quarter * top_right;
    float right_end = top_right_end + (size.y - radii.y - radii.z) * right;
    float bottom_right_end = right_end + radii.z * quarter * bottom_right;
    float bottom_end = bottom_right_end + (size.x - radii.z - radii.w) * bottom;
    float bottom_left_end = bottom_end + radii.w * quarter * bottom_left;
    float left_end = bottom_left_end + (size.y - radii.w - radii.x) * left;
    perimeter = left_end + radii.x * quarter * top_left;
    bool right_half = point.x >= size.x * 0.5;
    bool lower_half = point.y >= size.y * 0.5;
    if (near_corner) {
      float angle = atan(corner_centre_offset.y, corner_centre_offset.x);
      if (right_half && !lower_half) {
        velocity = top_right;
        position = top_right_end - angle * radii.y * velocity;
      } else if (right_half) {
        velocity = bottom_right;
        position = right_end + angle * radii.z * velocity;
      } else if (lower_half) {
        velocity = bottom_left;
        position = bottom_left_end - angle * radii.w * velocity;
      } else {
        velocity = top_left;
        position = left_end + angle * radii.x * velocity;
      }
    } else if (horizontal && !lower_half) {
      velocity = top;
      position = (point.x - radii.x) * velocity;
    } else if (horizontal) {
      velocity = bottom;
      position = bottom_right_end + (size.x - radii.z - point.x) * velocity;
    } else if (right_half) {
      velocity = right;
      position = top_right_end + (point.y - radii.y) * velocity;
    } else {
      velocity = left;
      position = bottom_left_end + (size.y - radii.w - point.y) * velocity;
    }
  }
  if (velocity <= 0.0) return 1.0;
  float period;
  if (perimeter >= 1.0) {
    period = perimeter / floor(perimeter);
  } else if (!rounded && perimeter > dash_periods) {
    period = perimeter;
  } else {
    return 1.0;
  }
  float m = truncated_remainder(position + period * 0.5 - dash_periods * 0.5, period) - period * 0.5;
  return coverage_of((abs(m) - dash_periods * 0.5) / velocity);
}

void fragment_quad() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  Bounds bounds = Bounds(v_bounds.xy, v_bounds.zw);
  vec2 point = gl_FragCoord.xy;
  float fade = content_fade(v_clip_distances, v_fade_out);
  PreparedPaint background = PreparedPaint(v_background_parameters, v_background_solid, v_background_stop0,
                                           v_background_stop1);
  vec4 fill = paint_color(background, point, bounds);
  vec4 radii = v_corner_radii;
  vec4 widths = v_border_widths;
  if (all(equal(widths, vec4(0.0))) && all(equal(radii, vec4(0.0)))) {
    fragment_color = output_color(fill, fade);
    return;
  }
  vec2 half_size = bounds.size * 0.5;
  vec2 local = point - bounds.origin;
  vec2 c = local - half_size;
  float r = quadrant_radius(c, radii);
  vec2 q = abs(c) - half_size;
  vec2 corner_centre_offset = q + r;
  vec2 border = vec2(c.x < 0.0 ? widths.w : widths.y, c.y < 0.0 ? widths.x : widths.z);
  vec2 reduced = vec2(border.x == 0.0 ? -0.5 : border.x, border.y == 0.0 ? -0.5 : border.y);
  vec2 inner_corner_offset = q + reduced;
  bool near_corner = corner_centre_offset.x >= 0.0 && corner_centre_offset.y >= 0.0;
  if (inner_corner_offset.x < -0.5 && inner_corner_offset.y < -0.5 && !near_corner) {
    fragment_color = output_color(fill, fade);
    return;
  }
  float outer = r == 0.0 ? max(q.x, q.y)
                         : length(max(corner_centre_offset, vec2(0.0))) +
                               min(0.0, max(corner_centre_offset.x, corner_centre_offset.y)) - r;
  float inner;
  if (corner_centre_offset.x <= 0.0 || corner_centre_offset.y <= 0.0) {
    inner = -max(inner_corner_offset.x, inner_corner_offset.y);
  } else if (inner_corner_offset.x > 0.0 || inner_corner_offset.y > 0.0) {
    inner = DEFINITELY_OUTSIDE_INNER_BORDER;
  } else if (reduced.x == reduced.y) {
    inner = -(outer + reduced.x);
  } else {
    vec2 inner_radii = max(vec2(0.0), vec2(r) - reduced);
    inner = -0.5 * (length(corner_centre_offset / inner_radii) - 1.0) * (inner_radii.x + inner_radii.y);
  }
  vec4 color = fill;
  if (max(inner, outer) < 0.5) {
    PreparedPaint border_paint = PreparedPaint(v_border_parameters, v_border_solid, v_border_stop0, v_border_stop1);
    vec4 border_color = paint_color(border_paint, point, bounds);
    if (uint(v_dashes.x + 0.5) == BORDER_STYLE_DASHED)
      border_color.a *= dash_coverage(local, bounds.size, radii, widths, corner_centre_offset, near_corner);
    color = mix(fill, over(border_color, fill), coverage_of(inner));
  }
  fragment_color = output_color(color, coverage_of(outer) * fade);
}

void main() { fragment_quad(); }
#endif
