#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quarn_proc/os_error.hpp"

namespace quarn_proc {

inline constexpr const char* kNotRegularFile = "refusing a path that is not a regular file";

// Replaces `path` so that readers see the old or the whole new content. Keeps
// the replaced file's permission bits (or 0666 less the umask for a new file);
// `private_file` gives 0600 less the umask instead. A symbolic link to a file is
// kept and the file it points to is replaced.
std::expected<void, OsError> write_file_atomically(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> data, bool private_file);
std::expected<void, OsError> write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                                   bool private_file);

// Reads a whole plain regular file; links, folders, FIFOs, devices and sockets
// are refused with kNotRegularFile.
std::expected<std::vector<std::uint8_t>, OsError> open_regular_file(const std::filesystem::path& path);

// The running program's executable; when the program runs from the sealed
// in-memory copy, the path it was started from.
std::expected<std::filesystem::path, OsError> current_exe();

}  // namespace quarn_proc
