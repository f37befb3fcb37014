#pragma once

// Halving a BGRA image: what an image painted much smaller than its pixel
// size is uploaded as.

#include <cstdint>
#include <span>
#include <vector>

namespace zeph::assets {

// The pixels reduced by `levels` halvings (each side halved rounding up,
// never below 1): colours averaged weighted by alpha, alpha averaged. A
// copy when nothing halves. A buffer shorter than width × height × 4 bytes
// stops the program.
std::vector<std::uint8_t> downscale_image(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint8_t levels);

// One side after `levels` halvings: raised to 1, then halved rounding up.
std::uint32_t downscaled_side(std::uint32_t side, std::uint8_t levels);

}  // namespace zeph::assets
