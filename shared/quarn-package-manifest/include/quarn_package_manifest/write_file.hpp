#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "quarn_proc/os_error.hpp"

namespace quarn_package_manifest {

// How a manifest write is attempted. The defaults are the program's; tests
// put in a writer that fails on purpose and a shorter pause.
struct WriteAttempts {
  using Writer = std::function<std::expected<void, quarn_proc::OsError>(const std::filesystem::path& path,
                                                                        std::string_view bytes)>;
  // Empty: an atomic replace through a synced temporary sibling that keeps
  // the file's permission bits.
  Writer write;
  std::chrono::milliseconds pause{200};
  int attempts = 3;
};

// Writes the bytes over the manifest in up to three attempts, a pause apart.
// Each attempt first opens the existing file for writing (neither creating
// nor truncating it), so a file that another program holds or that is
// read-only fails the attempt; a missing file is fine. Gives the last
// attempt's error.
std::expected<void, quarn_proc::OsError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                                    const WriteAttempts& attempts = {});

}  // namespace quarn_package_manifest
