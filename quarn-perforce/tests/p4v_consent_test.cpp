#include <gtest/gtest.h>

#include "quarn_perforce/perforce/p4v_consent.hpp"
#include "quarn_store/document.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_perforce::perforce::p4v {
namespace {

using foundation_testing::read_file;

TEST(P4vConsent, WrittenWholeWhateverTheFileHeld) {
  foundation_testing::TempDir temp;
  temp.write_file("p4-p4v-consent.json", R"({"consented":false,"other":1})");
  ASSERT_TRUE(write_consent(temp.path(), {true, "p4host:1666", "alice"}));
  EXPECT_EQ(read_file(temp / "p4-p4v-consent.json"),
            R"({"consented":true,"selectedPort":"p4host:1666","selectedUser":"alice"})");
  temp.write_file("p4-p4v-consent.json", "not json");
  ASSERT_TRUE(write_consent(temp.path(), {}));
  EXPECT_EQ(read_file(temp / "p4-p4v-consent.json"), R"({"consented":false,"selectedPort":"","selectedUser":""})");
}

TEST(P4vConsent, RefusedAfterTheShutdownQuiesce) {
  foundation_testing::TempDir temp;
  quarn_store::quiesce_writes();
  auto refused = write_consent(temp.path(), {true, "p4host:1666", "alice"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "blob writes are quiesced for shutdown; refusing to write p4-p4v-consent");
  EXPECT_FALSE(std::filesystem::exists(temp / "p4-p4v-consent.json"));
}

}  // namespace
}  // namespace quarn_perforce::perforce::p4v
