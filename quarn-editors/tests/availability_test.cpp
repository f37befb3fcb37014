#include "quarn_editors/availability.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "quarn_testing/temp_dir.hpp"

namespace quarn_editors::availability {
namespace {

namespace fs = std::filesystem;
using A = LocationAvailability;

TEST(Availability, ClassifiesLocationsByTheirNearestExistingAncestor) {
  quarn_testing::TempDir temp;
  fs::create_directories(temp / "editor" / "Editor");
  struct Case {
    std::string location;
    A expected;
  } cases[] = {
      {(temp / "editor" / "Editor").string(), A::Present},
      {(temp / "deleted" / "Editor" / "Vorna").string(), A::Missing},
      {"editors/x", A::Unavailable},
      {"", A::Unavailable},
      {"/media", A::Present},
      {"/media/quarn-no-user/Drive/Editor", A::Unavailable},  // only /media exists: the volume is away
      {"/run/media/quarn-no-user/Drive/Editor", fs::exists("/run/media") ? A::Unavailable : A::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(probe_location(c.location), c.expected);
    EXPECT_EQ(location_availability(c.location), c.expected);
  }
}

// A user folder under /media that is not a mount point: a volume below it is
// away; a folder deeper inside a volume that exists is really gone.
TEST(Availability, RemovableMediaRootsCountTheirMountDepth) {
  if (!fs::is_directory("/media")) GTEST_SKIP() << "no /media folder on this machine";
  const fs::path user = fs::path("/media") / ("quarn-test-" + std::to_string(::getpid()));
  fs::create_directories(user / "Drive" / "Editors");
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{user};
  EXPECT_EQ(probe_location((user / "Other" / "Editor" / "Vorna").string()), A::Unavailable);
  EXPECT_EQ(probe_location((user / "Drive" / "Editor" / "Vorna").string()), A::Unavailable);  // Drive is no mount
  EXPECT_EQ(probe_location((user / "Drive" / "Editors" / "2023" / "Vorna").string()), A::Missing);
}

TEST(Availability, ABatchAnswersEveryLocationInItsOrder) {
  quarn_testing::TempDir temp;
  fs::create_directories(temp / "a");
  fs::create_directories(temp / "c");
  const std::vector<std::string> locations = {(temp / "a").string(), (temp / "b").string(), (temp / "c").string(),
                                              "relative",            (temp / "d" / "e").string(),
                                              (temp / "a").string()};
  const auto start = std::chrono::steady_clock::now();
  const auto answers = check_locations(locations);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(answers, (std::vector<A>{A::Present, A::Missing, A::Present, A::Unavailable, A::Missing, A::Present}));
  const auto background = check_locations_background(locations);
  EXPECT_EQ(background.answers, answers);
  EXPECT_FALSE(background.late);
  EXPECT_TRUE(check_locations({}).empty());
}

}  // namespace
}  // namespace quarn_editors::availability
