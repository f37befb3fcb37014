#include "zeph/assets/downscale.hpp"

#include <algorithm>
#include <string>

#include "foundation/panic.hpp"

namespace zeph::assets {

std::uint32_t downscaled_side(std::uint32_t side, std::uint8_t levels) {
  side = std::max<std::uint32_t>(side, 1);
  for (std::uint8_t i = 0; i < levels; ++i) side -= side / 2;
  return side;
}

std::vector<std::uint8_t> downscale_image(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint8_t levels) {
  if (pixels.size() / 4 < static_cast<std::uint64_t>(width) * height) {
    foundation::fatal("image buffer holds " + std::to_string(pixels.size()) + " bytes, fewer than " +
                      std::to_string(width) + "x" + std::to_string(height) + " BGRA pixels");
  }
  std::vector<std::uint8_t> current(pixels.begin(), pixels.end());
  for (std::uint8_t pass = 0; pass < levels; ++pass) {
    if (width <= 1 && height <= 1) break;
    const std::uint32_t next_width = width - width / 2;
    const std::uint32_t next_height = height - height / 2;
    std::vector<std::uint8_t> next(static_cast<std::size_t>(next_width) * next_height * 4, 0);
    for (std::uint32_t y = 0; y < next_height; ++y) {
      for (std::uint32_t x = 0; x < next_width; ++x) {
        std::uint32_t n = 0, alpha = 0, sums[3] = {0, 0, 0};
        for (std::uint32_t sy = 2 * y; sy < std::min(2 * y + 2, height); ++sy) {
          for (std::uint32_t sx = 2 * x; sx < std::min(2 * x + 2, width); ++sx) {
            const std::uint8_t* p = &current[(static_cast<std::size_t>(sy) * width + sx) * 4];
            ++n;
            alpha += p[3];
            for (int c = 0; c < 3; ++c) sums[c] += static_cast<std::uint32_t>(p[c]) * p[3];
          }
        }
        std::uint8_t* out = &next[(static_cast<std::size_t>(y) * next_width + x) * 4];
        // Weighted by alpha, so a clear pixel does not darken its neighbours.
        for (int c = 0; c < 3; ++c) out[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sums[c] + alpha / 2) / alpha);
        out[3] = static_cast<std::uint8_t>((alpha + n / 2) / n);
      }
    }
    current = std::move(next);
    width = next_width;
    height = next_height;
  }
  return current;
}

}  // namespace zeph::assets
