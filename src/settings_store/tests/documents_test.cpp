#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quarn_store/document.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/settings_store.hpp"

namespace quarn_zeph::settings_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

using Documents = quarn_testing::ConfigHomeTest;

TEST_F(Documents, ChangesOnExactFileBytes) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> before;
    std::function<std::string(const fs::path&)> change;  // the result, as text
    std::optional<std::string> after;                   // none: no file
  };
  const auto hide = [](const fs::path& dir) {
    auto written = hide_learn_templates(dir);
    return written ? (*written ? "written" : "declined") : written.error().text();
  };
  const auto stamp = [](std::int64_t t) {
    return [t](const fs::path& dir) {
      auto done = stamp_skip_remove_confirmation(dir, t);
      return done ? std::string("ok") : done.error().text();
    };
  };
  const Case cases[] = {
      {"learn templates hidden in place", "firstTimeSettings", R"({"showLearnTemplates":true,"hasSeenGetSetUp":false})",
       hide, R"({"showLearnTemplates":false,"hasSeenGetSetUp":false})"},
      {"learn templates: an array is left alone", "firstTimeSettings", "[]", hide, "[]"},
      {"learn templates: nothing created", "firstTimeSettings", std::nullopt, hide, std::nullopt},
      {"stamp keeps the order", "skipRemoveConfirmation", R"({"timestamp":5,"always":true})", stamp(9),
       R"({"timestamp":9,"always":true})"},
      {"stamp mends a text always in its place", "skipRemoveConfirmation", R"({"always":"yes"})", stamp(-3),
       R"({"always":false,"timestamp":-3})"},
      {"stamp on nothing", "skipRemoveConfirmation", std::nullopt, stamp(1700000000000),
       R"({"always":false,"timestamp":1700000000000})"},
      {"install path emptied", "secondaryInstallPath", R"("/data/editors")",
       [](const fs::path& dir) { return write_secondary_install_path(dir, "") ? "ok" : "failed"; }, R"("")"},
  };
  const std::string results[] = {"written", "declined", "declined", "ok", "ok", "ok", "ok"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    if (c.before) put(c.key, *c.before);
    EXPECT_EQ(c.change(config()), results[i]);
    if (c.after) {
      EXPECT_EQ(read_file(document(c.key)), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(document(c.key)));
    }
  }
}

TEST_F(Documents, AfterTheQuiesceEveryOperationIsRefused) {
  put("firstTimeSettings", "{}");
  quarn_store::quiesce_writes();
  EXPECT_EQ(hide_learn_templates(config()).error().message,
            "blob writes are quiesced for shutdown; refusing to write firstTimeSettings");
  EXPECT_EQ(stamp_skip_remove_confirmation(config(), 1).error().message,
            "blob writes are quiesced for shutdown; refusing to write skipRemoveConfirmation");
  EXPECT_EQ(write_secondary_install_path(config(), "").error().message,
            "blob writes are quiesced for shutdown; refusing to write secondaryInstallPath");
  EXPECT_EQ(read_file(document("firstTimeSettings")), "{}");
}

}  // namespace
}  // namespace quarn_zeph::settings_store
