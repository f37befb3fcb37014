#pragma once

// Pixels read back from a GPU texture as the image the golden comparisons take.

#include <cstdint>
#include <vector>

#include "foundation_testing/display/image.hpp"
#include "gpu_test_support.hpp"

namespace zeph::gpu::test {

inline foundation_testing::display::Image to_image(const std::vector<Pixel>& pixels, std::uint32_t width,
                                                   std::uint32_t height) {
  foundation_testing::display::Image image{int(width), int(height)};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    image.rgba[i * 4] = std::uint8_t(pixels[i].r);
    image.rgba[i * 4 + 1] = std::uint8_t(pixels[i].g);
    image.rgba[i * 4 + 2] = std::uint8_t(pixels[i].b);
    image.rgba[i * 4 + 3] = std::uint8_t(pixels[i].a);
  }
  return image;
}

}  // namespace zeph::gpu::test
