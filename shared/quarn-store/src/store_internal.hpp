#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn_store::detail {

// Wall-clock nanoseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_nanos();

std::error_code last_error();

// Reads a whole file; the error is the file-system error.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::error_code& error);

// The store's own warnings (target "quarn_store").
void log_warning(std::string_view message);

}  // namespace quarn_store::detail
