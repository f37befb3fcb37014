#pragma once

// Collects the log records written while it lives, at every level.

#include <cstdint>
#include <optional>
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
  // Where each line was written, for lines that say so (in line order).
  struct Place {
    std::optional<std::string> module_path;
    std::string file;
    std::uint32_t line = 0;
  };
  const std::vector<Place>& places() const;
  // The messages written to `target`.
  std::vector<std::string> messages(const std::string& target) const;
  void clear();

 private:
  foundation::log::Level previous_level_;
};

}  // namespace zeph::testing
