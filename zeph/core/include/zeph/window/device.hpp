#pragma once

// The one conversion of logical geometry into device pixels that every
// paint operation shares: rectangles snap both corners with halves toward
// zero, content masks widen to whole pixels (floor of the origin, ceiling
// of the far corner) and keep their fades unrounded.

#include "zeph/scene/records.hpp"

namespace zeph::window {

// Origin and far corner rounded with halves toward zero, the far corner
// raised to the origin where it is smaller.
scene::Bounds device_bounds(const scene::Bounds& logical, float scale_factor);
// Origin floored, far corner ceiled (never below the origin), fades scaled.
scene::ContentMask device_content_mask(const scene::ContentMask& logical, float scale_factor);
// 0 stays 0; any other width is at least one device pixel (a negative one
// becomes exactly one).
float device_border_width(float logical, float scale_factor);
scene::Edges device_border_widths(const scene::Edges& logical, float scale_factor);
scene::Corners scale_corners(const scene::Corners& logical, float scale_factor);
// A hue in degrees as the fraction of a turn the shaders take: wrapped
// into [0, 360), then divided by 360; a result that is zero, subnormal or a
// full turn becomes 0.
float hue_to_turns(float degrees);
// The colour with its hue converted by `hue_to_turns`.
scene::Hsla with_hue_in_turns(scene::Hsla color);
// The overlap of two rectangles; an empty one has a zero size.
scene::Bounds intersect_bounds(const scene::Bounds& a, const scene::Bounds& b);

}  // namespace zeph::window
