#pragma once

// Pictures captured from a test server, PNG files and golden comparisons.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation_testing::display {

// Straight RGBA, 8 bits per channel, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  // Where the picture came from, for the window dump written when a golden
  // comparison fails; empty for pictures made in memory.
  std::string source_display;
  std::uint32_t source_window = 0;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}
  std::uint8_t* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const std::uint8_t* pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Writes an 8-bit RGBA PNG; false when the file cannot be written.
bool write_png(const Image& image, const std::filesystem::path& path);
// Reads any PNG as 8-bit RGBA; nothing when the file is missing or broken.
std::optional<Image> read_png(const std::filesystem::path& path);

struct ImageDifference {
  bool same_size = true;
  std::size_t differing_pixels = 0;
  int largest_channel_difference = 0;
};
// Pixels differ when any channel differs by more than `tolerance`.
ImageDifference compare_images(const Image& actual, const Image& expected, int tolerance);

// Compares `image` with the golden `<golden_directory>/<name>.png`. On a
// mismatch (or a missing golden) it records a test failure and writes
// `<name>.actual.png`, `<name>.diff.png` and, for a captured window,
// `<name>.xwd.png` (the server's own dump through `xwd | convert`) into the
// artefact folder: $QUARN_TEST_ARTIFACTS, else "display-artifacts" in the
// working folder. With UPDATE_GOLDEN=1 in the environment the golden is
// rewritten instead. Returns whether the picture matched.
bool expect_matches_golden_in(const std::filesystem::path& golden_directory, const Image& image,
                              std::string_view name, int tolerance = 2, std::size_t max_differing_pixels = 0);

#ifdef QUARN_GOLDEN_DIR
// The test program's own golden folder (the QUARN_GOLDEN_DIR definition of
// its target).
inline bool expect_matches_golden(const Image& image, std::string_view name, int tolerance = 2,
                                  std::size_t max_differing_pixels = 0) {
  return expect_matches_golden_in(QUARN_GOLDEN_DIR, image, name, tolerance, max_differing_pixels);
}
#endif

}  // namespace foundation_testing::display
