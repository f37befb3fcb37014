#pragma once

// Font files the text tests register: Debian's DejaVu and Noto faces (from
// the packages in scripts/debian-packages.txt) and the tiny committed faces
// under tests/fixtures.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system/font.hpp"

namespace zeph::text::testing {

inline const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu";
inline const std::filesystem::path kNoto = "/usr/share/fonts/truetype/noto";
inline const std::filesystem::path kFixtures = ZEPH_TEXT_FIXTURES;

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline text_system::FontData font_file(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  if (bytes.empty()) throw std::runtime_error("missing test font " + path.string());
  return text_system::FontData::owned(std::move(bytes));
}

// A text system that sees only the faces given, with DejaVu Sans as its
// default family and the Linux fallbacks.
inline std::shared_ptr<EngineTextSystem> text_system_with(const std::vector<std::filesystem::path>& files,
                                                          std::string default_family = "DejaVu Sans") {
  auto text = std::make_shared<EngineTextSystem>(true, std::move(default_family));
  text->with_fallbacks(linux_fallback_families());
  std::vector<text_system::FontData> data;
  for (const auto& file : files) data.push_back(font_file(file));
  if (!data.empty()) {
    auto registered = text->register_fonts(std::move(data));
    if (!registered) throw std::runtime_error(registered.error().full_text());
  }
  return text;
}

inline text_system::FontDescriptor family(std::string name, float weight = 400.0f,
                                          text_system::FontStyle style = text_system::FontStyle::Normal) {
  text_system::FontDescriptor font;
  font.family = std::move(name);
  font.weight = weight;
  font.style = style;
  return font;
}

}  // namespace zeph::text::testing
