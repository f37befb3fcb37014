#pragma once

#include <source_location>
#include <string_view>

namespace zeph {

// Logs an error at error level with the caller's file and line.
void log_error_with_location(std::string_view error, std::source_location location = std::source_location::current());

}  // namespace zeph
