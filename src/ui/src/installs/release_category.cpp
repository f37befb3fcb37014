#include "quarn_releases_core/model.hpp"
#include "quarn_zeph/ui/installs.hpp"

namespace quarn_zeph::ui::installs {

bool is_alpha_version(std::string_view version) {
  const std::size_t first_dot = version.find('.');
  if (first_dot == std::string_view::npos) return false;
  const std::size_t second_dot = version.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return false;
  std::string_view third = version.substr(second_dot + 1);
  third = third.substr(0, third.find('.'));
  const std::size_t after_digits = third.find_first_not_of("0123456789");
  return after_digits != std::string_view::npos && third[after_digits] == 'a';
}

std::optional<ReleaseCategory> release_category(const quarn_releases_core::model::Release& release) {
  // Stream labels are compared exactly: "lts" or "LTS " is not a known stream.
  const std::string_view stream = release.stream;
  if (stream == "LTS" || stream == "TECH" || stream == "SUPPORTED") return ReleaseCategory::Official;
  if (stream == "BETA") return is_alpha_version(release.version) ? ReleaseCategory::Alpha : ReleaseCategory::Beta;
  if (stream == "ALPHA") return ReleaseCategory::Alpha;
  return std::nullopt;
}

}  // namespace quarn_zeph::ui::installs
