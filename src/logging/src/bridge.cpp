#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "foundation/ascii.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::logging {

using foundation::log::Level;

Level deps_log_level(const char* value) {
  if (value == nullptr) return Level::Warn;
  const std::string lower = foundation::ascii_lowercase(value);
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return Level::Warn;
}

bool LogBridge::enabled(Level level) { return level != Level::Off && level <= foundation::log::max_level(); }

void LogBridge::log(const foundation::log::Record& record) {
  if (!enabled(record.level)) return;
  const std::string line = std::string(record.target) + ": " + std::string(record.message);
  if (std::getenv("QUARN_ZEPH_LOG") != nullptr) {
    const std::string echo = "[quarn-zeph] " + redact_for_log(foundation::log::level_name(record.level), line) + "\n";
    static std::mutex stderr_lock;
    std::lock_guard lock(stderr_lock);
    (void)!::write(STDERR_FILENO, echo.data(), echo.size());
  }
  // The facade's records carry no source file: the target names the module.
  (void)append_log_record(foundation::log::level_name(record.level), record.target, line);
}

void LogBridge::flush() {}

bool LogBridge::install() { return foundation::log::install_sink(&LogBridge::log); }

}  // namespace quarn_zeph::logging
