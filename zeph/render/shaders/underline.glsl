// Straight and wavy underlines.
#version 450
#extension GL_GOOGLE_include_directive : require
#define ZEPH_READS_INSTANCES
#include "common.glsl"

const uint UNDERLINE_WORDS = 20u;

layout(location = 0) VARYING vec4 v_clip_distances;
layout(location = 1) flat VARYING vec4 v_fade_out;
layout(location = 2) flat VARYING vec4 v_bounds;
layout(location = 3) flat VARYING vec4 v_color;
// (thickness, wavy, unused, unused)
layout(location = 4) flat VARYING vec4 v_line;

#ifdef ZEPH_VERTEX
void vertex_underline() {
  uint at = uint(gl_InstanceIndex) * UNDERLINE_WORDS;
  Bounds bounds = read_bounds(at + 2u);
  ContentMask mask = read_content_mask(at + 6u);
  vec2 position = bounds.origin + unit_vertex(gl_VertexIndex) * bounds.size;
  gl_Position = to_clip_position(position);
  v_clip_distances = clip_distances(position, mask.bounds);
  v_fade_out = mask.fade_out;
  v_bounds = vec4(bounds.origin, bounds.size);
  v_color = hsla_to_rgba(read_vec4(at + 14u));
  v_line = vec4(read_f32(at + 18u), read_u32(at + 19u) != 0u ? 1.0 : 0.0, 0.0, 0.0);
}

void main() { vertex_underline(); }
#else
layout(location = 0) out vec4 fragment_color;

void fragment_underline() {
  if (is_clipped(v_clip_distances)) {
    fragment_color = vec4(0.0);
    return;
  }
  float fade = content_fade(v_clip_distances, v_fade_out);
  if (v_line.y < 0.5) {
    fragment_color = output_color(v_color, fade);
    return;
  }
  float thickness = v_line.x;
  float height = v_bounds.w;
  vec2 p = (gl_FragCoord.xy - v_bounds.xy) / height - vec2(0.0, 0.5);
  float frequency = UNDERLINE_WAVE_FREQUENCY * PI * thickness / height;
  float amplitude = UNDERLINE_WAVE_HEIGHT_RATIO * thickness / height;
  float wave = amplitude * sin(p.x * frequency);
  float slope = amplitude * frequency * cos(p.x * frequency);
  float signed_distance = (p.y - wave) / sqrt(1.0 + slope * slope) * height;
  float stroke_distance = abs(signed_distance) - thickness * 0.5;
  fragment_color = output_color(v_color, coverage_of(stroke_distance) * fade);
}

void main() { fragment_underline(); }
#endif
