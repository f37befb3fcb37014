// Declarations and math every program shares. Each program file includes this
// first; the build compiles one program file per entry point, with
// ZEPH_VERTEX or ZEPH_FRAGMENT naming the stage and, for the data-texture
// variant, ZEPH_DATA_TEXTURE.
//
// Bindings are GL binding points from the backend's binding table, so the
// generated GLSL ES needs no renumbering: everything sits in descriptor set 0
// of the intermediate SPIR-V.

#include "zeph/gpu/gles/binding_table.h"

#ifdef ZEPH_VERTEX
#define VARYING out
#else
#define VARYING in
#endif

// ----- named constants ----------------------------------------------------------

const float PI = 3.141592653589793;
const float HALF_TURN_DEGREES = 180.0;
const float FULL_TURN_DEGREES = 360.0;
const float CSS_GRADIENT_OFFSET_DEGREES = 90.0;
const float PIXEL_ANTIALIAS_RADIUS = 0.5;
const float GAUSSIAN_CUTOFF_STANDARD_DEVIATIONS = 3.0;
const float PATTERN_COMPONENT_SCALE = 255.0;
const float PATTERN_PACKING_RADIX = 65535.0;
const float MIN_NORMALIZED_WEIGHT = 0.00001;
const float MIN_PATH_GRADIENT = 0.001;
const float UNDERLINE_WAVE_FREQUENCY = 2.0;
const float UNDERLINE_WAVE_HEIGHT_RATIO = 0.8;
const float GRADIENT_DITHER_SCALE = 0.6180339887;
const float GRADIENT_DITHER_RGB_STRENGTH = 2.0 / 255.0;
const float GRADIENT_DITHER_ALPHA_STRENGTH = 3.0 / 255.0;
const vec2 GRADIENT_DITHER_SEED_A = vec2(12.9898, 78.233);
const vec2 GRADIENT_DITHER_SEED_B = vec2(39.3460, 11.135);
const float GRADIENT_DITHER_MULTIPLIER_A = 43758.5453;
const float GRADIENT_DITHER_MULTIPLIER_B = 24634.6345;
const float DIAGONAL_STRIPE_ANGLE = PI / 4.0;
const vec3 REC_601_LUMA_WEIGHTS = vec3(0.30, 0.59, 0.11);
const vec3 LINEAR_RGB_LUMA_WEIGHTS = vec3(0.2126, 0.7152, 0.0722);
const float SRGB_DECODE_CUTOFF = 0.04045;
const float SRGB_ENCODE_CUTOFF = 0.0031308;
const float SRGB_TRANSFER_OFFSET = 0.055;
const float SRGB_TRANSFER_SCALE = 1.055;
const float SRGB_DECODE_EXPONENT = 2.4;
const float SRGB_LINEAR_SCALE = 12.92;
const float ERROR_FUNCTION_LINEAR_COEFFICIENT = 0.278393;
const float ERROR_FUNCTION_QUADRATIC_COEFFICIENT = 0.230389;
const float ERROR_FUNCTION_CUBIC_COEFFICIENT = 0.000972;
const float ERROR_FUNCTION_QUARTIC_COEFFICIENT = 0.078108;
const float DARK_TEXT_CONTRAST_SCALE = 4.0;
const float DARK_TEXT_BRIGHTNESS_CUTOFF = 0.75;
const float SUPERELLIPSE_DIAGONAL_INSET = 0.2928932188134524;
const float DEFINITELY_OUTSIDE_INNER_BORDER = -1.0;
const int SHADOW_INTEGRATION_SAMPLE_COUNT = 4;
#ifdef ZEPH_DATA_TEXTURE
const uint DATA_TEXTURE_WIDTH = 1024u;
#endif

// ----- enumerations (u32) ----------------------------------------------------------

const uint SHADER_BOOL_DISABLED = 0u;
const uint SHADER_BOOL_ENABLED = 1u;
const uint BACKGROUND_SOLID = 0u;
const uint BACKGROUND_LINEAR_GRADIENT = 1u;
const uint BACKGROUND_PATTERN_SLASH = 2u;
const uint BACKGROUND_CHECKERBOARD = 3u;
const uint COLOR_SPACE_SRGB = 0u;
const uint COLOR_SPACE_OKLAB = 1u;
const uint BORDER_STYLE_SOLID = 0u;
const uint BORDER_STYLE_DASHED = 1u;
const uint SURFACE_COLOR_FORMAT_RGBA = 0u;
const uint SURFACE_COLOR_FORMAT_YUV = 1u;
const uint BLUR_COMPOSITE_CLIP_NONE = 0u;
const uint BLUR_COMPOSITE_CLIP_ROUNDED_BOUNDS = 1u;
const uint DOWNSAMPLE_MODE_COPY = 0u;
const uint DOWNSAMPLE_MODE_HALF_RESOLUTION = 1u;

// ----- group 0: the uniforms every program sees ---------------------------------

layout(std140, set = 0, binding = ZEPH_GL_UNIFORM_BINDING(0, 0)) uniform GlobalUniforms {
  vec2 viewport_size;
  uint premultiplied_alpha;
  uint padding;
} globals;

layout(std140, set = 0, binding = ZEPH_GL_UNIFORM_BINDING(0, 1)) uniform FontRasterizationUniforms {
  vec4 gamma_ratios;
  float grayscale_enhanced_contrast;
  float subpixel_enhanced_contrast;
  uint uses_blue_green_red_subpixel_order;
  uint padding;
} font_rasterization;

// ----- instance records ----------------------------------------------------------
//
// Records are read word by word, so one decoding function per record serves
// both variants: an array index into the storage buffer, or the word fetch
// from the data texture (four words per texel, 1024 texels per row).

#ifdef ZEPH_READS_INSTANCES
#ifdef ZEPH_DATA_TEXTURE
layout(set = 0, binding = ZEPH_GL_TEXTURE_UNIT(1, 0)) uniform usampler2D instance_data;
layout(std140, set = 0, binding = ZEPH_GL_UNIFORM_BINDING(1, 4)) uniform DataRange {
  uint base_texel;
  uint element_count;
  uint padding0;
  uint padding1;
} data_range;

uint instance_word(uint index) {
  uint linear = data_range.base_texel * 4u + index;
  uint texel = linear / 4u;
  uvec4 words = texelFetch(instance_data, ivec2(int(texel % DATA_TEXTURE_WIDTH), int(texel / DATA_TEXTURE_WIDTH)), 0);
  return words[linear % 4u];
}
#define INSTANCE_WORD(index) instance_word(index)
#else
layout(std430, set = 0, binding = ZEPH_GL_STORAGE_BINDING(1, 0)) readonly buffer Instances {
  uint words[];
} instances;
#define INSTANCE_WORD(index) instances.words[index]
#endif

uint read_u32(uint at) { return INSTANCE_WORD(at); }
float read_f32(uint at) { return uintBitsToFloat(INSTANCE_WORD(at)); }
vec2 read_vec2(uint at) { return vec2(read_f32(at), read_f32(at + 1u)); }
vec4 read_vec4(uint at) { return vec4(read_f32(at), read_f32(at + 1u), read_f32(at + 2u), read_f32(at + 3u)); }
#endif

struct Bounds {
  vec2 origin;
  vec2 size;
};

// fade_out and the edge distances are (top, right, bottom, left).
struct ContentMask {
  Bounds bounds;
  vec4 fade_out;
};

struct Background {
  uint tag;
  uint color_space;
  vec4 solid;  // HSLA
  float gradient_angle_or_pattern_height;
  vec4 color0;  // HSLA
  float percentage0;
  vec4 color1;  // HSLA
  float percentage1;
};

#ifdef ZEPH_READS_INSTANCES
Bounds read_bounds(uint at) { return Bounds(read_vec2(at), read_vec2(at + 2u)); }
ContentMask read_content_mask(uint at) { return ContentMask(read_bounds(at), read_vec4(at + 4u)); }
Background read_background(uint at) {
  return Background(read_u32(at), read_u32(at + 1u), read_vec4(at + 2u), read_f32(at + 6u), read_vec4(at + 7u),
                    read_f32(at + 11u), read_vec4(at + 12u), read_f32(at + 16u));
}
#endif

// ----- shared math -----------------------------------------------------------------

// Vertex v of a strip of four: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
vec2 unit_vertex(int vertex_index) {
  return vec2(float(vertex_index & 1), float((vertex_index & 2) >> 1));
}

vec4 to_clip_position(vec2 position) {
  return vec4(2.0 * position.x / globals.viewport_size.x - 1.0, 1.0 - 2.0 * position.y / globals.viewport_size.y,
              0.0, 1.0);
}

// Distances to the left, right, top and bottom edges of the mask, in that
// order; interpolated, a negative one marks a clipped fragment.
vec4 clip_distances(vec2 position, Bounds mask) {
  return vec4(position.x - mask.origin.x, mask.origin.x + mask.size.x - position.x, position.y - mask.origin.y,
              mask.origin.y + mask.size.y - position.y);
}

bool is_clipped(vec4 distances) {
  return any(lessThan(distances, vec4(0.0)));
}

float fade_of_edge(float inside, float width) {
  return width > 0.0 ? clamp(inside / width, 0.0, 1.0) : 1.0;
}

// `distances` from clip_distances, `fade_out` as the record stores it (top, right, bottom, left).
float content_fade(vec4 distances, vec4 fade_out) {
  return fade_of_edge(distances.z, fade_out.x) * fade_of_edge(distances.y, fade_out.y) *
         fade_of_edge(distances.w, fade_out.z) * fade_of_edge(distances.x, fade_out.w);
}

float coverage_of(float signed_distance) {
  return clamp(PIXEL_ANTIALIAS_RADIUS - signed_distance, 0.0, 1.0);
}

vec4 hsla_to_rgba(vec4 hsla) {
  float chroma = hsla.y * (1.0 - abs(2.0 * hsla.z - 1.0));
  vec3 k = vec3(0.0, 2.0 / 3.0, 1.0 / 3.0);
  vec3 wave = clamp(abs(6.0 * fract(vec3(hsla.x) + k) - 3.0) - 1.0, 0.0, 1.0);
  return vec4((wave - 0.5) * chroma + hsla.z, hsla.w);
}

vec4 output_color(vec4 color, float factor) {
  float alpha = color.a * factor;
  vec3 rgb = globals.premultiplied_alpha == SHADER_BOOL_ENABLED ? color.rgb * alpha : color.rgb;
  return vec4(rgb, alpha);
}

// Radii stored as (top left, top right, bottom right, bottom left).
float quadrant_radius(vec2 from_center, vec4 radii) {
  if (from_center.x < 0.0) return from_center.y < 0.0 ? radii.x : radii.w;
  return from_center.y < 0.0 ? radii.y : radii.z;
}

float rounded_rectangle_distance(vec2 point, Bounds bounds, vec4 radii) {
  vec2 half_size = bounds.size * 0.5;
  vec2 from_center = point - (bounds.origin + half_size);
  float radius = quadrant_radius(from_center, radii);
  vec2 q = abs(from_center) - half_size + radius;
  if (radius == 0.0) return max(q.x, q.y);
  return length(max(q, vec2(0.0))) + min(0.0, max(q.x, q.y)) - radius;
}

float error_function(float x) {
  float a = abs(x);
  float d = 1.0 + ERROR_FUNCTION_LINEAR_COEFFICIENT * a + ERROR_FUNCTION_QUADRATIC_COEFFICIENT * a * a +
            ERROR_FUNCTION_CUBIC_COEFFICIENT * a * a * a + ERROR_FUNCTION_QUARTIC_COEFFICIENT * a * a * a * a;
  float d2 = d * d;
  return sign(x) * (1.0 - 1.0 / (d2 * d2));
}

float gaussian(float x, float sigma) {
  return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma);
}

// ----- paints -------------------------------------------------------------------------

// sRGB encoding of linear values and its inverse.
vec3 srgb_encode(vec3 linear) {
  vec3 low = linear * SRGB_LINEAR_SCALE;
  vec3 high = SRGB_TRANSFER_SCALE * pow(max(linear, vec3(0.0)), vec3(1.0 / SRGB_DECODE_EXPONENT)) - SRGB_TRANSFER_OFFSET;
  return mix(high, low, lessThan(linear, vec3(SRGB_ENCODE_CUTOFF)));
}

vec3 srgb_decode(vec3 encoded) {
  vec3 low = encoded / SRGB_LINEAR_SCALE;
  vec3 high = pow(max((encoded + SRGB_TRANSFER_OFFSET) / SRGB_TRANSFER_SCALE, vec3(0.0)), vec3(SRGB_DECODE_EXPONENT));
  return mix(high, low, lessThan(encoded, vec3(SRGB_DECODE_CUTOFF)));
}

vec3 linear_to_oklab(vec3 c) {
  mat3 to_lms = mat3(0.4122214708, 0.2119034982, 0.0883024619,
                     0.5363325363, 0.6806995451, 0.2817188376,
                     0.0514459929, 0.1073969566, 0.6299787005);
  mat3 to_lab = mat3(0.2104542553, 1.9779984951, 0.0259040371,
                     0.7936177850, -2.4285922050, 0.7827717662,
                     -0.0040720468, 0.4505937099, -0.8086757660);
  vec3 lms = to_lms * c;
  return to_lab * (sign(lms) * pow(abs(lms), vec3(1.0 / 3.0)));
}

vec3 oklab_to_linear(vec3 lab) {
  mat3 to_lms = mat3(1.0, 1.0, 1.0,
                     0.3963377774, -0.1055613458, -0.0894841775,
                     0.2158037573, -0.0638541728, -1.2914855480);
  mat3 to_rgb = mat3(4.0767416621, -1.2684380046, -0.0041960863,
                     -3.3077115913, 2.6097574011, -0.7034186147,
                     0.2309699292, -0.3413193965, 1.7076147010);
  vec3 lms = to_lms * lab;
  return to_rgb * (lms * lms * lms);
}

// What the vertex stage hands to the fragment stage for one paint, four
// vectors: the scalars, the solid colour and a gradient's two stops already
// converted for mixing.
struct PreparedPaint {
  // (tag × 2 + color space, angle or pattern height, first percentage, last percentage)
  vec4 parameters;
  vec4 solid;  // RGBA
  vec4 stop0;
  vec4 stop1;
};

vec4 prepare_stop(vec4 hsla, uint color_space) {
  vec4 rgba = hsla_to_rgba(hsla);
  if (color_space == COLOR_SPACE_OKLAB) return vec4(linear_to_oklab(pow(max(rgba.rgb, vec3(0.0)), vec3(2.2))), rgba.a);
  return vec4(srgb_encode(rgba.rgb), rgba.a);
}

PreparedPaint prepare_paint(Background background) {
  PreparedPaint paint;
  paint.parameters = vec4(float(background.tag * 2u + background.color_space),
                          background.gradient_angle_or_pattern_height, background.percentage0,
                          background.percentage1);
  paint.solid = hsla_to_rgba(background.solid);
  paint.stop0 = vec4(0.0);
  paint.stop1 = vec4(0.0);
  if (background.tag == BACKGROUND_LINEAR_GRADIENT) {
    paint.stop0 = prepare_stop(background.color0, background.color_space);
    paint.stop1 = prepare_stop(background.color1, background.color_space);
  }
  return paint;
}

// Remainder with truncation, as opposed to GLSL's floored mod.
float truncated_remainder(float x, float y) {
  return x - y * trunc(x / y);
}

float gradient_ratio(vec2 point, Bounds bounds, float angle, vec2 percentages) {
  float radians = (truncated_remainder(angle, FULL_TURN_DEGREES) - CSS_GRADIENT_OFFSET_DEGREES) * PI / HALF_TURN_DEGREES;
  vec2 direction = vec2(cos(radians), sin(radians));
  if (bounds.size.x > bounds.size.y) {
    direction.y *= bounds.size.y / bounds.size.x;
  } else {
    direction.x *= bounds.size.x / bounds.size.y;
  }
  vec2 center = bounds.origin + bounds.size * 0.5;
  float t = dot(point - center, direction) / length(direction);
  if (abs(direction.x) > abs(direction.y)) {
    t = (t + bounds.size.x * 0.5) / bounds.size.x;
  } else {
    t = (t + bounds.size.y * 0.5) / bounds.size.y;
  }
  return clamp((t - percentages.x) / (percentages.y - percentages.x), 0.0, 1.0);
}

vec4 gradient_dither(vec2 point) {
  vec2 seed = point * GRADIENT_DITHER_SCALE;
  float n1 = fract(sin(dot(seed, GRADIENT_DITHER_SEED_A)) * GRADIENT_DITHER_MULTIPLIER_A);
  float n2 = fract(sin(dot(seed, GRADIENT_DITHER_SEED_B)) * GRADIENT_DITHER_MULTIPLIER_B);
  float n = n1 + n2 - 1.0;
  return vec4(vec3(n * GRADIENT_DITHER_RGB_STRENGTH), n * GRADIENT_DITHER_ALPHA_STRENGTH);
}

// The paint's colour at `point` (a fragment centre) over `bounds`.
vec4 paint_color(PreparedPaint paint, vec2 point, Bounds bounds) {
  uint kind = uint(paint.parameters.x + 0.5);
  uint tag = kind / 2u;
  if (tag == BACKGROUND_LINEAR_GRADIENT) {
    float ratio = gradient_ratio(point, bounds, paint.parameters.y, paint.parameters.zw);
    vec4 mixed = mix(paint.stop0, paint.stop1, ratio);
    vec3 rgb;
    if (kind % 2u == COLOR_SPACE_OKLAB) {
      rgb = pow(max(oklab_to_linear(mixed.rgb), vec3(0.0)), vec3(1.0 / 2.2));
    } else {
      rgb = srgb_decode(mixed.rgb);
    }
    return vec4(rgb, mixed.a) + gradient_dither(point);
  }
  if (tag == BACKGROUND_PATTERN_SLASH) {
    float packed = paint.parameters.y;
    float width = packed / PATTERN_PACKING_RADIX / PATTERN_COMPONENT_SCALE;
    float interval = truncated_remainder(packed, PATTERN_PACKING_RADIX) / PATTERN_COMPONENT_SCALE;
    float height = width + interval;
    float period = height * sin(DIAGONAL_STRIPE_ANGLE);
    vec2 p = point - bounds.origin;
    float rotated = cos(DIAGONAL_STRIPE_ANGLE) * p.x + sin(DIAGONAL_STRIPE_ANGLE) * p.y;
    float x = truncated_remainder(rotated, period);
    float distance = min(x, period - x) - period * (width / height) * 0.5;
    return vec4(paint.solid.rgb, paint.solid.a * coverage_of(distance));
  }
  if (tag == BACKGROUND_CHECKERBOARD) {
    float size = paint.parameters.y;
    vec2 p = point - bounds.origin;
    float squares = floor(p.x / size) + floor(p.y / size);
    return vec4(paint.solid.rgb, paint.solid.a * clamp(truncated_remainder(squares, 2.0), 0.0, 1.0));
  }
  return paint.solid;
}

// ----- text ---------------------------------------------------------------------------

// Contrast enhancement and gamma correction of one coverage value; `k` is the
// contrast factor of the text colour's luma, `brightness` the component (or
// luma) the gamma rows are weighted by.
float corrected_coverage(float coverage, float k, float brightness) {
  vec4 g = font_rasterization.gamma_ratios;
  float enhanced = coverage * (k + 1.0) / (coverage * k + 1.0);
  return enhanced + enhanced * (1.0 - enhanced) * ((brightness * g.x + g.y) * enhanced + (brightness * g.z + g.w));
}

float contrast_factor(vec3 color, float contrast) {
  float brightness = dot(color, REC_601_LUMA_WEIGHTS);
  return contrast * clamp(DARK_TEXT_CONTRAST_SCALE * (DARK_TEXT_BRIGHTNESS_CUTOFF - brightness), 0.0, 1.0);
}
