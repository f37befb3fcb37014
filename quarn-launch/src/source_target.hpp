#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quarn_launch::detail {

// The log target of a diagnostic line: the source file of the launch
// component that wrote it, from the component's folder on.
inline std::string source_target(std::source_location where = std::source_location::current()) {
  const std::string_view file = where.file_name();
  const std::size_t at = file.rfind("quarn-launch/");
  return std::string(at == std::string_view::npos ? file : file.substr(at));
}

}  // namespace quarn_launch::detail
