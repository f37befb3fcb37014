#pragma once

#include <string>
#include <string_view>

#include "foundation/unicode_space.hpp"

// Small text helpers of the download engine.
namespace quarn_installs {

// The text without white space (any Unicode white space) at either end.
[[nodiscard]] inline std::string trimmed(std::string_view text) {
  return std::string(foundation::trim_unicode_space(text));
}

// Empty, or nothing but white space.
[[nodiscard]] inline bool blank(std::string_view text) {
  return foundation::trim_unicode_space(text).empty();
}

}  // namespace quarn_installs
