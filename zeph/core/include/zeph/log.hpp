#pragma once

// The framework's one way to report an error nobody can act upon: a record
// of the process log marked with the place that dropped the error. The
// record's target names the framework component of that place, derived from
// its source path, so log filters see which part of the framework failed.

#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace zeph {

// Where a source path sits in the framework. Paths are recorded from the
// project root ("zeph/core/src/window.cpp"); the framework's packages lie
// under "zeph/", and a package's files under its "/src/".
struct LogSite {
  // "zeph::window" for zeph/core/src/window.cpp; empty outside a package's
  // sources.
  std::string target;
  // The path from "zeph/" on; none for a path outside the framework.
  std::optional<std::string> module_path;
};
LogSite log_site_of(std::string_view source_path);

// An error and the errors that caused it, outermost first, as one line:
// "outer: middle: inner".
std::string error_chain_text(std::span<const std::string_view> chain);

// The asset registry's text for a path registered twice.
std::string duplicate_asset_text(std::string_view path);

// Logs an error at error level with the caller's file and line (the call
// site is passed in, not this function's own).
void log_error_with_location(std::string_view error, std::source_location location = std::source_location::current());

}  // namespace zeph
