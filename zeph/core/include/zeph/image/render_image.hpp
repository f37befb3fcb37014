#pragma once

// A decoded image ready to paint: its frames in BGRA with their delays, and
// the scale it was rendered at (1 for raster images, 2 for rendered SVG
// documents). Every image gets its own id, which keys its atlas tiles.

#include <cstdint>
#include <memory>
#include <vector>

namespace zeph::image {

struct ImageFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows top first, four bytes per pixel: blue, green, red, alpha.
  std::vector<std::uint8_t> bgra;
  // How long the frame shows, in milliseconds, as a ratio.
  std::uint32_t delay_numerator = 0;
  std::uint32_t delay_denominator = 1;
};

class RenderImage {
 public:
  // A new id from the process-wide counter.
  RenderImage(std::vector<ImageFrame> frames, float scale_factor = 1.0f);

  std::uint64_t id() const { return id_; }
  const std::vector<ImageFrame>& frames() const { return frames_; }
  std::size_t frame_count() const { return frames_.size(); }
  float scale_factor() const { return scale_factor_; }

 private:
  std::uint64_t id_;
  std::vector<ImageFrame> frames_;
  float scale_factor_;
};

}  // namespace zeph::image
