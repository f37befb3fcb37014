#include "zeph/svg/svg_renderer.hpp"

namespace zeph::svg {

std::expected<std::optional<scene::AtlasPixels>, std::string> UnbuiltSvgRenderer::render(std::string_view,
                                                                                         scene::AtlasSize size) {
  if (size.width == 0 || size.height == 0) return std::unexpected(std::string("can't render at a zero size"));
  return std::unexpected(std::string("SVG rendering is not built yet"));
}

}  // namespace zeph::svg
