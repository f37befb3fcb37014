// Where the framework's dropped errors are reported: the target derived from
// the call site's source path, the module path and the message forms.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "support/log_capture.hpp"
#include "zeph/log.hpp"

namespace zeph {
namespace {

struct SiteCase {
  std::string_view path;
  std::string_view target;
  std::optional<std::string_view> module_path;
};

TEST(LogSite, TargetAndModulePathFollowThePackageAndFile) {
  const SiteCase cases[] = {
      {"zeph/core/src/window.cpp", "zeph::window", "zeph/core/src/window.cpp"},
      {"zeph/core/src/platform/keystroke.cpp", "zeph::platform::keystroke", "zeph/core/src/platform/keystroke.cpp"},
      // A file named like its package is the package.
      {"zeph/core/src/zeph.cpp", "zeph", "zeph/core/src/zeph.cpp"},
      {"zeph/scheduler/src/executor.cpp", "zeph_scheduler::executor", "zeph/scheduler/src/executor.cpp"},
      {"zeph/text/src/a/b.cpp", "zeph::text::a::b", "zeph/text/src/a/b.cpp"},
      // Extensions go, repeatedly.
      {"zeph/core/src/window.cpp.cpp", "zeph::window", "zeph/core/src/window.cpp.cpp"},
      {"zeph/core/include/zeph/app/app_impl.hpp", "", "zeph/core/include/zeph/app/app_impl.hpp"},
      // Paths as a ccache build records them, and under another folder.
      {"../../zeph/core/src/window/draw.cpp", "zeph::window::draw", "zeph/core/src/window/draw.cpp"},
      {"work/zeph/core/src/log.cpp", "zeph::log", "zeph/core/src/log.cpp"},
      // Without the marker: no target and no module path.
      {"quarn-launch/src/open.cpp", "", std::nullopt},
      {"dezeph/core/src/window.cpp", "", std::nullopt},
  };
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const LogSite site = log_site_of(c.path);
    EXPECT_EQ(site.target, c.target);
    EXPECT_EQ(site.module_path, c.module_path ? std::optional<std::string>(std::string(*c.module_path)) : std::nullopt);
  }
}

TEST(LogSite, ChainAndAssetTexts) {
  const std::array<std::string_view, 3> chain = {"outer", "middle", "inner"};
  EXPECT_EQ(error_chain_text(chain), "outer: middle: inner");
  EXPECT_EQ(error_chain_text(std::span<const std::string_view>(chain).first(1)), "outer");
  EXPECT_EQ(duplicate_asset_text("icons/close.svg"), "An asset with the pathkey icons/close.svg already exists");
}

TEST(LogSite, ALoggedErrorNamesTheCallSite) {
  testing::LogCapture capture;
  const std::source_location site = std::source_location::current();
  log_error_with_location("window not found", site);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].level, foundation::log::Level::Error);
  EXPECT_EQ(capture.lines()[0].message, "window not found");
  // A test file lies outside every package's sources: no target, but the
  // module path and the place are kept.
  EXPECT_EQ(capture.lines()[0].target, "");
  ASSERT_EQ(capture.places().size(), 1u);
  EXPECT_EQ(capture.places()[0].module_path, "zeph/core/tests/log_site_test.cpp");
  EXPECT_EQ(capture.places()[0].file, "zeph/core/tests/log_site_test.cpp");
  EXPECT_EQ(capture.places()[0].line, site.line());
}

}  // namespace
}  // namespace zeph
