#pragma once

// What turns an SVG asset into coverage pixels at a size: the application
// holds one, and the window's icon painting asks it on an atlas miss.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zeph/scene/atlas.hpp"

namespace zeph::svg {

class SvgRenderer {
 public:
  virtual ~SvgRenderer() = default;
  // One coverage byte per pixel at `size` device pixels; nothing when the
  // asset yields no pixels (it cannot be found); an error otherwise. A size
  // with a zero component is refused with "can't render at a zero size".
  virtual std::expected<std::optional<scene::AtlasPixels>, std::string> render(std::string_view path,
                                                                                scene::AtlasSize size) = 0;
};

// The renderer the application starts with until documents can be drawn:
// it refuses a zero size as every renderer does and answers every other
// request with "SVG rendering is not built yet".
class UnbuiltSvgRenderer : public SvgRenderer {
 public:
  std::expected<std::optional<scene::AtlasPixels>, std::string> render(std::string_view path,
                                                                        scene::AtlasSize size) override;
};

}  // namespace zeph::svg
