#include "foundation/log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace foundation::log {
namespace {

std::vector<std::string> captured;

void capture(const Record& record) {
  captured.push_back(std::to_string(static_cast<int>(record.level)) + " " + std::string(record.target) + " " +
                     std::string(record.message));
}

TEST(LogFacade, DropsRecordsWithoutSinkAndFiltersByLevel) {
  warn("store", "before the sink");
  set_sink(&capture);
  warn("store", "kept");
  info("store", "filtered at the default level");
  set_max_level(Level::Debug);
  debug("shutdown", "now kept");
  EXPECT_EQ(captured, (std::vector<std::string>{"2 store kept", "4 shutdown now kept"}));
  EXPECT_FALSE(enabled(Level::Trace));
}

}  // namespace
}  // namespace foundation::log

namespace foundation::log {
namespace {

void other(const Record&) {}

TEST(LogFacade, InstallSinkKeepsTheFirstAndOffLetsNothingThrough) {
  EXPECT_TRUE(install_sink(&capture));
  EXPECT_FALSE(install_sink(&other));
  set_max_level(Level::Off);
  error("store", "dropped");
  EXPECT_FALSE(enabled(Level::Error));
  set_max_level(Level::Trace);
  trace("zeph", "kept");
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(captured.back(), "5 zeph kept");
  EXPECT_EQ(level_name(Level::Trace), "trace");
}

}  // namespace
}  // namespace foundation::log

namespace foundation::log {
namespace {

TEST(LogTarget, FollowsTheModuleTable) {
  struct Case {
    const char* path;
    const char* target;
  };
  const Case cases[] = {
      {"src/logging.rs", "logging"},
      {"src/ui/projects/mod.rs", "ui::projects"},
      {"src/ui/projects/mod.cpp", "ui::projects"},
      {"src/main.rs", "main"},
      {"src/main.cpp", "main"},
      {"shared/quarn-store/src/lib.rs", "quarn-store"},
      {"src/shutdown/src/lib.cpp", "shutdown"},
      {"src/logging/src/lib.cpp", "logging"},
      {"src/main/src/lib.cpp", "main"},
      {"src/crash_reporting_previous_run/src/lib.cpp", "crash_reporting_previous_run"},
      {"src/shutdown/src/settle.cpp", "settle"},
      {"C:\\work\\src\\ui\\x.rs", "ui::x"},
      {"/abs/quarn/src/main.rs", "quarn"},
      {"lib.rs", "lib"},
      {"zeph/core/src/window/frame.hpp", "window::frame"},
      {"../src/lib.cpp", "lib"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_target(c.path), c.target) << c.path;
}

TEST(SourceRootRelative, DropsTheBuildFolderPrefix) {
  EXPECT_EQ(source_root_relative("../../src/main.cpp"), "src/main.cpp");
  EXPECT_EQ(source_root_relative("./src/a.cpp"), "src/a.cpp");
  EXPECT_EQ(source_root_relative("src/a.cpp"), "src/a.cpp");
}

// A line written with Target::here() carries this file's path under the
// project root, however the compiler was handed the file name.
TEST(LogTarget, HereIsTheCallingSourceFile) {
  set_sink(&capture);
  set_max_level(Level::Warn);
  warn(Target::here(), "from here");
  warn("quarn_store", "fixed");
  ASSERT_GE(captured.size(), 2u);
  EXPECT_EQ(captured[captured.size() - 2], "2 shared/foundation/tests/log_test.cpp from here");
  EXPECT_EQ(captured.back(), "2 quarn_store fixed");
}

}  // namespace
}  // namespace foundation::log

namespace foundation::log {
namespace {

bool program_on = false;
bool program_switch() { return program_on; }

std::vector<std::string> program_lines;
void capture_origin(const Record& record) {
  program_lines.push_back(std::string(record.origin == Origin::Program ? "program " : "library ") +
                          std::string(level_name(record.level)) + " " + std::string(record.target) + " " +
                          std::string(record.message));
}

TEST(LogFacade, ProgramLinesFollowTheSwitchAndNotTheLevel) {
  write_program(Level::Info, "proc", "before any sink");
  EXPECT_FALSE(program_enabled()) << "no sink: the components format nothing";
  ASSERT_TRUE(install_sink(&capture_origin, &program_switch));
  EXPECT_FALSE(program_enabled());
  write_program(Level::Warn, "proc", "switched off");
  program_on = true;
  set_max_level(Level::Off);
  EXPECT_TRUE(program_enabled());
  write_program(Level::Info, "quarn-net/src/gateway.cpp", "through at any level");
  write_program(Level::Off, "proc", "an off line is never written");
  info("zeph", "a library line stays under the level");
  set_max_level(Level::Info);
  info("zeph", "library");
  EXPECT_EQ(program_lines, (std::vector<std::string>{"program info quarn-net/src/gateway.cpp through at any level",
                                                     "library info zeph library"}));
}

}  // namespace
}  // namespace foundation::log

namespace foundation::log {
namespace {

struct LocatedLine {
  std::string target;
  std::optional<std::string> module_path;
  std::string file;
  std::uint32_t line;
};
std::vector<LocatedLine> located;

void capture_located(const Record& record) {
  located.push_back({std::string(record.target),
                     record.module_path ? std::optional<std::string>(std::string(*record.module_path)) : std::nullopt,
                     std::string(record.file), record.line});
}

TEST(LogFacade, LocatedLinesCarryTheirPlaceAndPlainLinesNone) {
  set_sink(&capture_located);
  write_located(Level::Error, "zeph::window", "failed", Location{"zeph/core/src/window.cpp", "zeph/core/src/window.cpp", 7});
  write_located(Level::Error, "", "no module", Location{std::nullopt, "elsewhere.cpp", 9});
  error("store", "plain");
  write_located(Level::Debug, "zeph", "below the level", Location{});
  ASSERT_EQ(located.size(), 3u);
  EXPECT_EQ(located[0].module_path, "zeph/core/src/window.cpp");
  EXPECT_EQ(located[0].line, 7u);
  EXPECT_EQ(located[1].module_path, std::nullopt);
  EXPECT_EQ(located[1].file, "elsewhere.cpp");
  EXPECT_EQ(located[2].module_path, std::nullopt);
  EXPECT_EQ(located[2].line, 0u);
}

}  // namespace
}  // namespace foundation::log
