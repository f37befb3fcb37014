#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/external_urls.hpp"
#include "quarn_zeph/main_thread.hpp"

namespace quarn_zeph::external_urls {
namespace {

using namespace std::chrono_literals;

// The organisation stored in the user settings, changed behind the cache.
class FrameCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    store("org-1");
  }
  void store(const std::string& id) {
    const auto config = quarn_store::app_config_dir();
    ASSERT_TRUE(config);
    quarn_store::Json document = quarn_store::Json::object();
    document["activeOrganizationId"] = id;
    ASSERT_TRUE(quarn_store::write_document(*config, "user-settings", document));
  }
  foundation_testing::TempDir temp;
};

TEST_F(FrameCache, TheMainThreadReadsOncePerSecondOthersAlways) {
  main::record_main_thread();
  EXPECT_EQ(frame_cached_active_organization_id(), "org-1");
  store("org-2");
  EXPECT_EQ(frame_cached_active_organization_id(), "org-1");  // same frame: the cached read

  std::optional<std::string> background;
  std::thread([&] { background = frame_cached_active_organization_id(); }).join();
  EXPECT_EQ(background, "org-2");

  std::this_thread::sleep_for(1050ms);
  EXPECT_EQ(frame_cached_active_organization_id(), "org-2");
}

TEST_F(FrameCache, BeforeTheMainThreadIsKnownEveryCallReads) {
  EXPECT_EQ(frame_cached_active_organization_id(), "org-1");
  store("org-3");
  EXPECT_EQ(frame_cached_active_organization_id(), "org-3");
  EXPECT_EQ(frame_cached_cloud_config().environment, "production");
}

}  // namespace
}  // namespace quarn_zeph::external_urls
