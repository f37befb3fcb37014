#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace quarn_editors::detail {

// The whole file; the system's error when it cannot be opened or read (a
// folder in the file's place is an error, not an exception).
std::error_code read_file_bytes(const std::filesystem::path& path, std::string& content);

}  // namespace quarn_editors::detail
