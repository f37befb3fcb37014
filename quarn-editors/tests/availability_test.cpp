#include "quarn_editors/availability.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors::availability {
namespace {

namespace fs = std::filesystem;
using A = LocationAvailability;

TEST(Availability, ClassifiesLocationsByTheirNearestExistingAncestor) {
  foundation_testing::TempDir temp;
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

// A user folder under a media root that is not a mount point: a volume below
// it is away; a folder deeper inside a volume that exists is really gone.
TEST(Availability, RemovableMediaRootsCountTheirMountDepth) {
  foundation_testing::TempDir temp;
  const std::vector<RemovableRoot> roots = {{(temp / "media").string(), 2}, {(temp / "mnt").string(), 1}};
  const fs::path user = temp / "media" / "quarn-test";
  fs::create_directories(user / "Drive" / "Editors");
  fs::create_directories(temp / "mnt" / "data" / "Editors");
  struct Case {
    fs::path location;
    A expected;
  } cases[] = {
      {user / "Other" / "Editor" / "Vorna", A::Unavailable},
      {user / "Drive" / "Editor" / "Vorna", A::Unavailable},  // Drive is no mount point
      {user / "Drive" / "Editors" / "2023" / "Vorna", A::Missing},
      {temp / "media" / "nobody" / "Drive", A::Unavailable},  // only the root itself exists
      {temp / "mnt" / "data" / "Editor" / "Vorna", A::Unavailable},  // nothing is mounted on data
      {temp / "mnt" / "data" / "Editors" / "2023", A::Missing},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_location(c.location.string(), roots), c.expected) << c.location;
  EXPECT_EQ(probe_location((user / "Other" / "Editor").string()), A::Missing)
      << "outside the default roots a missing folder is gone";
}

TEST(Availability, ABatchAnswersEveryLocationInItsOrder) {
  foundation_testing::TempDir temp;
  fs::create_directories(temp / "a");
  fs::create_directories(temp / "c");
  const std::vector<std::string> locations = {(temp / "a").string(), (temp / "b").string(), (temp / "c").string(),
                                              "relative",            (temp / "d" / "e").string(),
                                              (temp / "a").string()};
  // A deadline no loaded machine reaches: every answer below is a probe's own
  // (a probe cut off by the deadline would answer Unavailable), and the call
  // returns as soon as they are in.
  set_batch_limits(std::chrono::seconds(60), std::chrono::seconds(60));
  const auto start = std::chrono::steady_clock::now();
  const auto answers = check_locations(locations);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(answers, (std::vector<A>{A::Present, A::Missing, A::Present, A::Unavailable, A::Missing, A::Present}));
  const auto background = check_locations_background(locations);
  EXPECT_EQ(background.answers, answers);
  EXPECT_FALSE(background.late);
  EXPECT_TRUE(check_locations({}).empty());
}

}  // namespace
}  // namespace quarn_editors::availability
