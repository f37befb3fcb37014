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

namespace {

void echo_to_stderr(std::string_view level, std::string_view line) {
  if (std::getenv("QUARN_ZEPH_LOG") == nullptr) return;
  const std::string echo = "[quarn-zeph] " + redact_for_log(level, line) + "\n";
  static std::mutex stderr_lock;
  std::lock_guard lock(stderr_lock);
  (void)!::write(STDERR_FILENO, echo.data(), echo.size());
}

}  // namespace

bool LogBridge::program_enabled() {
  if (std::getenv("QUARN_ZEPH_LOG") != nullptr) return true;
  return !logging_disabled();
}

void LogBridge::log(const foundation::log::Record& record) {
  const std::string_view level = foundation::log::level_name(record.level);
  if (record.origin == foundation::log::Origin::Program) {
    // The facade has asked the switch already. A component's target is a
    // fixed name ("proc") or its source path, which names its module.
    echo_to_stderr(level, record.message);
    (void)append_log_record(
        level, foundation::log::module_target(foundation::log::source_root_relative(record.target)), record.message);
    return;
  }
  if (!enabled(record.level)) return;
  const std::string line = std::string(record.target) + ": " + std::string(record.message);
  echo_to_stderr(level, line);
  // The facade's records carry no source file: the target names the module.
  (void)append_log_record(level, record.target, line);
}

void LogBridge::flush() {}

bool LogBridge::install() { return foundation::log::install_sink(&LogBridge::log, &LogBridge::program_enabled); }

}  // namespace quarn_zeph::logging
