#pragma once

#include <span>
#include <string_view>

// The renderer's shader programs as the build generated them: GLSL ES 3.10
// text, one `main` per entry point.
namespace zeph_gpu_renderer::shaders {

struct EmbeddedEntryPoint {
  // "storage" or "data_texture" (the two main modules), "both" (the same
  // text in either main module) or "subpixel".
  std::string_view variant;
  // The entry point's name, "vertex_quad", "fragment_quad", ...; the stage is
  // its prefix.
  std::string_view name;
  std::string_view glsl_es;
};

std::span<const EmbeddedEntryPoint> embedded_entry_points();

}  // namespace zeph_gpu_renderer::shaders
