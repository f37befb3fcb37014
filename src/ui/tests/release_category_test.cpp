#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn_releases_core/model.hpp"
#include "quarn_zeph/ui/installs.hpp"

namespace quarn_zeph::ui::installs {
namespace {

TEST(ReleaseCategory, StreamAndVersion) {
  struct Case {
    std::string stream;
    std::string version;
    std::optional<ReleaseCategory> expected;
  };
  const std::vector<Case> cases = {
      {"LTS", "2022.3.10f1", ReleaseCategory::Official},
      {"TECH", "2023.1.0f1", ReleaseCategory::Official},
      {"SUPPORTED", "6000.0.1f1", ReleaseCategory::Official},
      {"lts", "2022.3.10f1", std::nullopt},
      {"LTS ", "2022.3.10f1", std::nullopt},
      {"", "2022.3.10f1", std::nullopt},
      {"NIGHTLY", "6000.1.0a9", std::nullopt},
      {"BETA", "6000.1.0a9", ReleaseCategory::Alpha},
      {"BETA", "6000.1.0b2", ReleaseCategory::Beta},
      {"BETA", "6000", ReleaseCategory::Beta},
      {"ALPHA", "6000.1.0b2", ReleaseCategory::Alpha},
      {"ALPHA", "", ReleaseCategory::Alpha},
  };
  for (const auto& c : cases) {
    quarn_releases_core::model::Release release;
    release.stream = c.stream;
    release.version = c.version;
    EXPECT_EQ(release_category(release), c.expected) << '"' << c.stream << "\" " << c.version;
  }
}

TEST(ReleaseCategory, AlphaVersions) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2023.3.0a18", true}, {"2023.3.0b4", false}, {"2023.3.a1", true},   {"2023.3.0a1.5", true},
      {"2023.3.0.a1", false}, {"2023.3", false},    {"2023.3.", false},     {"2023.3.12", false},
      {"6000", false},        {"a.b.a", true},      {"2023.3.0A1", false},
  };
  for (const auto& [version, alpha] : cases) EXPECT_EQ(is_alpha_version(version), alpha) << version;
}

}  // namespace
}  // namespace quarn_zeph::ui::installs
