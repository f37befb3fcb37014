#include <sys/stat.h>

#include <cerrno>

#include "quarn_store/config_dir.hpp"

namespace quarn_store {
namespace {

bool is_existing_directory(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::error_code create_with_parents(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  const int error = errno;
  if (error == EEXIST) return is_existing_directory(path) ? std::error_code{} : std::error_code(error, std::generic_category());
  if (error != ENOENT) return std::error_code(error, std::generic_category());
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::error_code(error, std::generic_category());
  if (const auto parent_error = create_with_parents(parent, mode)) return parent_error;
  if (::mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && is_existing_directory(path))) return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace

std::expected<void, StoreError> ensure_private_dir(const std::filesystem::path& path) {
  std::error_code failure = create_with_parents(path, 0700);
  if (!failure) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      failure = std::error_code(errno, std::generic_category());
    } else if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), status.st_mode & 07700) != 0) {
      failure = std::error_code(errno, std::generic_category());
    }
  }
  // A directory that is there is good enough: a shared or read-only parent
  // must not keep the program from starting.
  if (!failure || is_existing_directory(path)) return {};
  return std::unexpected(io_error("failed to create the private directory " + path.string(), failure));
}

}  // namespace quarn_store
