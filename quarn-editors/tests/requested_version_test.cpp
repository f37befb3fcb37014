#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_editors/requested_version.hpp"

namespace quarn_editors {
namespace {

InstalledEditor installed(std::string version, std::optional<std::string> architecture = "x86_64") {
  InstalledEditor editor;
  editor.version = std::move(version);
  editor.architecture = std::move(architecture);
  return editor;
}

TEST(RequestedVersion, TheNewestMatchingInstalledEditor) {
  const std::vector<InstalledEditor> twenty_two = {installed("2022.3.5f1"), installed("2022.3.10f1"),
                                                   installed("2022.30.1f1")};
  struct Case {
    const char* name;
    std::string requested;
    std::vector<InstalledEditor> editors;
    std::string resolved;
  };
  const Case cases[] = {
      {"a digit after the request is another version", "2022.3", twenty_two, "2022.3.10f1"},
      {"trimmed", "  2022.3\t", twenty_two, "2022.3.10f1"},
      {"x86_64 preferred even when older", "6",
       {installed("6000.0.20f1", "arm64"), installed("6000.0.10f1", "x86_64")}, "6000.0.10f1"},
      {"only arm64: the newest of them", "6.0", {installed("6000.0.20f1", "arm64"), installed("6000.0.21f1", "arm64")},
       "6000.0.21f1"},
      {"no final release: the newest of all", "2023.1", {installed("2023.1.0a5"), installed("2023.1.0b2")},
       "2023.1.0b2"},
      {"a final release wins over a newer beta", "2023.1", {installed("2023.1.1b2"), installed("2023.1.0f1")},
       "2023.1.0f1"},
      {"nothing matching", "2022.3", {installed("2021.3.5f1")}, "2022.3"},
      {"a full version is kept", "2020.1.0f1", twenty_two, "2020.1.0f1"},
      {"a short major is expanded", "6.1", {}, "6000.1"},
      {"an installed custom label is itself", "2022.3.5f1-custom-ab", {installed("2022.3.5f1-custom-ab")},
       "2022.3.5f1-custom-ab"},
      {"unparsed installed versions are passed over", "2022.3", {installed("2022.3.x"), installed("2022.3.1f1")},
       "2022.3.1f1"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_requested_version(c.requested, c.editors), c.resolved) << c.name;
}

TEST(RequestedVersion, NewestOfAList) {
  EXPECT_EQ(newest_version({"2021.3.5f1", "2022.1.0b1", "2021.3.6f1"}, true), "2021.3.6f1");
  EXPECT_EQ(newest_version({"2021.3.5f1", "2022.1.0b1", "2021.3.6f1"}, false), "2022.1.0b1");
  EXPECT_EQ(newest_version({"2022.1.0b1"}, true), std::nullopt);
  EXPECT_EQ(newest_version({}, false), std::nullopt);
}

}  // namespace
}  // namespace quarn_editors
