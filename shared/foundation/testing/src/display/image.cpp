#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/display/image.hpp"

namespace foundation_testing::display {

bool write_png(const Image& image, const std::filesystem::path& path) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGBA;
  const bool ok = png_image_write_to_file(&info, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
  png_image_free(&info);
  return ok;
}

std::optional<Image> read_png(const std::filesystem::path& path) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&info, path.c_str())) return std::nullopt;
  info.format = PNG_FORMAT_RGBA;
  Image image(static_cast<int>(info.width), static_cast<int>(info.height));
  if (!png_image_finish_read(&info, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&info);
    return std::nullopt;
  }
  return image;
}

ImageDifference compare_images(const Image& actual, const Image& expected, int tolerance) {
  ImageDifference result;
  if (actual.width != expected.width || actual.height != expected.height) {
    result.same_size = false;
    return result;
  }
  for (std::size_t i = 0; i < actual.rgba.size(); i += 4) {
    int largest = 0;
    for (std::size_t channel = 0; channel < 4; ++channel) {
      largest = std::max(largest, std::abs(int{actual.rgba[i + channel]} - int{expected.rgba[i + channel]}));
    }
    result.largest_channel_difference = std::max(result.largest_channel_difference, largest);
    if (largest > tolerance) ++result.differing_pixels;
  }
  return result;
}

namespace {

std::filesystem::path artifact_directory() {
  const char* configured = std::getenv("QUARN_TEST_ARTIFACTS");
  std::filesystem::path directory =
      configured && *configured ? std::filesystem::path(configured) : std::filesystem::current_path() / "display-artifacts";
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  return directory;
}

// Differing pixels in red over a faded copy of the golden.
Image difference_image(const Image& actual, const Image& expected, int tolerance) {
  Image diff(actual.width, actual.height);
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const std::uint8_t* a = actual.pixel(x, y);
      const std::uint8_t* e = expected.pixel(x, y);
      std::uint8_t* out = diff.pixel(x, y);
      bool differs = false;
      for (int channel = 0; channel < 4; ++channel) differs |= std::abs(int{a[channel]} - int{e[channel]}) > tolerance;
      if (differs) {
        out[0] = 255;
        out[1] = out[2] = 0;
      } else {
        const int gray = (int{e[0]} + e[1] + e[2]) / 3;
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(128 + gray / 4);
      }
      out[3] = 255;
    }
  }
  return diff;
}

void dump_window(const Image& image, const std::filesystem::path& path) {
  if (image.source_window == 0 || image.source_display.empty()) return;
  ChildOptions options;
  options.argv = {"sh", "-c", "xwd -silent -display \"$1\" -id \"$2\" | convert xwd:- \"$3\"", "dump",
                  image.source_display, std::to_string(image.source_window), path.string()};
  options.deadline = std::chrono::seconds(10);
  run_child(options);
}

}  // namespace

bool expect_matches_golden_in(const std::filesystem::path& golden_directory, const Image& image,
                              std::string_view name, int tolerance, std::size_t max_differing_pixels) {
  const std::string base(name);
  const std::filesystem::path golden = golden_directory / (base + ".png");
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::error_code ignored;
    std::filesystem::create_directories(golden.parent_path(), ignored);
    if (!write_png(image, golden)) {
      ADD_FAILURE() << "could not rewrite the golden " << golden;
      return false;
    }
    return true;
  }

  const std::optional<Image> expected = read_png(golden);
  std::string problem;
  ImageDifference difference;
  if (!expected) {
    problem = "the golden " + golden.string() + " is missing or unreadable (UPDATE_GOLDEN=1 writes it)";
  } else {
    difference = compare_images(image, *expected, tolerance);
    if (!difference.same_size) {
      problem = "the picture is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " but the golden is " + std::to_string(expected->width) + "x" + std::to_string(expected->height);
    } else if (difference.differing_pixels > max_differing_pixels) {
      problem = std::to_string(difference.differing_pixels) + " pixels differ by more than " +
                std::to_string(tolerance) + " (at most " + std::to_string(max_differing_pixels) +
                " allowed; largest channel difference " + std::to_string(difference.largest_channel_difference) + ")";
    }
  }
  if (problem.empty()) return true;

  const std::filesystem::path artifacts = artifact_directory();
  // Names may carry folders; keep the artefacts flat and findable.
  std::string flat = base;
  std::replace(flat.begin(), flat.end(), '/', '_');
  write_png(image, artifacts / (flat + ".actual.png"));
  if (expected && difference.same_size) write_png(difference_image(image, *expected, tolerance), artifacts / (flat + ".diff.png"));
  dump_window(image, artifacts / (flat + ".xwd.png"));
  ADD_FAILURE() << "golden " << base << ": " << problem << "; artefacts in " << artifacts;
  return false;
}

}  // namespace foundation_testing::display
