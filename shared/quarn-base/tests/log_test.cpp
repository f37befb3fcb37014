#include "quarn_base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn_base::log {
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
}  // namespace quarn_base::log

namespace quarn_base::log {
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
}  // namespace quarn_base::log
