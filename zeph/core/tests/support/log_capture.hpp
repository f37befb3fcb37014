#pragma once

// Collects the log records written while it lives, at every level.

#include <string>
#include <vector>

#include "foundation/log.hpp"

namespace zeph::testing {

struct LoggedLine {
  foundation::log::Level level;
  std::string target;
  std::string message;
  friend bool operator==(const LoggedLine&, const LoggedLine&) = default;
};

class LogCapture {
 public:
  explicit LogCapture(foundation::log::Level level = foundation::log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LoggedLine>& lines() const;
  // The messages written to `target`.
  std::vector<std::string> messages(const std::string& target) const;
  void clear();

 private:
  foundation::log::Level previous_level_;
};

}  // namespace zeph::testing
