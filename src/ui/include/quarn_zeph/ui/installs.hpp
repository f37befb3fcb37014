#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn_releases_core::model {
struct Release;
}

// The installs page's grouping of installable releases.
namespace quarn_zeph::ui::installs {

// The group a release is listed under; a release without one is in none.
enum class ReleaseCategory : std::uint8_t { Official = 0, Beta = 1, Alpha = 2 };

[[nodiscard]] std::optional<ReleaseCategory> release_category(const quarn_releases_core::model::Release& release);

// True when the third dot-separated component of the version, past its
// leading digits, starts with "a" (2023.3.0a18); false with fewer than two dots.
[[nodiscard]] bool is_alpha_version(std::string_view version);

}  // namespace quarn_zeph::ui::installs
