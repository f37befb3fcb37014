#pragma once

#include <source_location>
#include <string_view>

namespace quarn_zeph::main {

// True when QUARN_ZEPH_LOG is present (any value), otherwise unless the log is
// disabled for this run.
bool process_log_enabled();

// Writes an "info" record whose target comes from `source_path`, echoing it
// redacted to standard error as "[quarn-zeph] ..." when QUARN_ZEPH_LOG is
// present or the run is in debug mode.
void process_log_sink(std::string_view source_path, std::string_view message);

// process_log_sink with the caller's own source file.
inline void process_log(std::string_view message, std::source_location where = std::source_location::current()) {
  process_log_sink(where.file_name(), message);
}

}  // namespace quarn_zeph::main
