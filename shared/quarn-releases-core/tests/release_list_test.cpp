#include <gtest/gtest.h>

#include <limits>

#include "quarn_releases_core/release_list.hpp"

namespace quarn_releases_core {
namespace {

model::Release release(std::string version, std::string stream = "", std::string date = "") {
  model::Release r;
  r.version = std::move(version);
  r.stream = std::move(stream);
  r.releaseDate = std::move(date);
  return r;
}

TEST(ReleaseDisplayName, MajorMinorAndStream) {
  struct Case {
    const char* version;
    const char* stream;
    const char* name;
  };
  const Case cases[] = {
      {"6000.3.0f1", "LTS", "Vorna 6.3 LTS"},
      {"2022.3.5f1", "LTS", "Vorna 2022.3 LTS"},
      {"6000.5.0a1", "ALPHA", "Vorna 6.5 Alpha"},
      {"6001.1.0b2", "BETA", "Vorna 6.1 Beta"},
      {"6000.2.1f1", "TECH", "Vorna 6.2"},
      {"7000.0.1f1", "SUPPORTED", "Vorna 7.0"},
      {"5999.1.0f1", "", "Vorna 5999.1"},
      {"6000", "lts", "Vorna 6.0"},
      {"+2022.1.0f1", "", "Vorna 2022.1"},
      {"abc.1", "", "Vorna 0.1"},
      {"+.4", "", "Vorna 0.4"},
      {"-6000.1", "", "Vorna 0.1"},
      {"99999999999999999999.2", "", "Vorna 0.2"},
      {"18446744073709551615.2", "", "Vorna 18446744073709551.2"},
      {"2021.", "", "Vorna 2021."},
      {"", "", "Vorna 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(release_display_name(release(c.version, c.stream)), c.name) << c.version;
}

TEST(ReleaseDay, RealCalendarDaysAndTheAllowedContinuations) {
  struct Case {
    const char* date;
    std::optional<std::string> day;
  };
  const Case cases[] = {
      {"2024-02-29T10:00:00Z", "2024-02-29"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29 noon", "2000-02-29"},
      {"2023-12-31t00", "2023-12-31"},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-04-00", std::nullopt},
      {"2024-1-01", std::nullopt},
      {"2024-02-01Z", std::nullopt},
      {"2024-02-0", std::nullopt},
      {"2024/02/01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(release_day(release("1.0", "", c.date)), c.day) << c.date;
}

model::Module module(std::string id, double mb_download, double mb_installed, bool hidden = false,
                     bool required = false, std::vector<model::Module> subs = {}) {
  model::Module m;
  m.id = std::move(id);
  m.downloadSize = model::DigitalValue{mb_download, "MEGABYTE"};
  m.installedSize = model::DigitalValue{mb_installed, "MEGABYTE"};
  m.hidden = hidden;
  m.required = required;
  m.subModules = std::move(subs);
  return m;
}

TEST(ModuleBytes, HiddenSubModulesAndTheirHiddenRequiredOnes) {
  constexpr std::uint64_t MiB = 1048576;
  model::Module top = module("top", 100, 300, false, false,
                             {module("hidden", 1024, 2048, true),
                              module("visible", 5120, 6000, false, false, {module("under-visible", 1, 1, true, true)}),
                              module("hidden-2", 10, 20, true, false,
                                     {module("hr", 1, 2, true, true), module("h", 7, 7, true, false),
                                      module("r", 9, 9, false, true),
                                      module("hr-deep", 3, 4, true, true, {module("fourth", 50, 50, true, true)})})});
  EXPECT_EQ(module_download_bytes(top), (100 + 1024 + 10 + 1 + 3) * MiB);
  EXPECT_EQ(module_installed_bytes(top), (300 + 2048 + 20 + 2 + 4) * MiB);

  model::Module sizeless;
  EXPECT_EQ(module_download_bytes(sizeless), 0u);
  sizeless.subModules.push_back(module("h", 1, 2, true));
  sizeless.subModules.back().installedSize.reset();
  EXPECT_EQ(module_download_bytes(sizeless), MiB);
  EXPECT_EQ(module_installed_bytes(sizeless), 0u);

  // A saturated size stays saturated instead of wrapping to a small sum.
  model::Module huge = module("huge", 1e30, 1, false, false, {module("h", 1, 1, true)});
  EXPECT_EQ(module_download_bytes(huge), std::numeric_limits<std::uint64_t>::max());
}

TEST(MoveArchitectureFirst, MarksExactMatchesAndKeepsOrderWithinGroups) {
  auto entry = [](std::string arch, std::string version) {
    return tessivo::ReleaseEntry{std::move(arch), release(std::move(version)), false};
  };
  struct Case {
    std::vector<tessivo::ReleaseEntry> entries;
    std::vector<std::string> order;  // versions after the move
    std::vector<bool> marks;
  };
  const Case cases[] = {
      {{entry("ARM64", "1"), entry("X86_64", "2"), entry("ARM64", "3"), entry("X86_64", "4")},
       {"2", "4", "1", "3"},
       {true, true, false, false}},
      {{entry("x86_64", "1"), entry("X86_64", "2")}, {"2", "1"}, {true, false}},
      {{entry("ARM64", "1")}, {"1"}, {false}},
      {{entry("X86_64", "1")}, {"1"}, {true}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    auto moved = move_architecture_first(c.entries, "X86_64");
    ASSERT_EQ(moved.size(), c.order.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
      EXPECT_EQ(moved[i].release.version, c.order[i]) << i;
      EXPECT_EQ(moved[i].marked, c.marks[i]) << i;
    }
  }
}

}  // namespace
}  // namespace quarn_releases_core
