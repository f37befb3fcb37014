#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace quarn_accounts::detail {

// Creates the directory with mode 0700, or strips group and other bits from
// an existing one.
inline std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (::chmod(dir.c_str(), st.st_mode & 07700 & ~static_cast<mode_t>(077)) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace quarn_accounts::detail
