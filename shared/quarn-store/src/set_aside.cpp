#include <sys/stat.h>

#include <cerrno>

#include "dir_listing.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/document_file.hpp"
#include "store_internal.hpp"

namespace quarn_store {

std::optional<std::filesystem::path> corrupt_name(const std::filesystem::path& path) {
  const std::string prefix = path.string() + ".corrupt-" + std::to_string(now_millis()) + "-";
  for (int n = 0; n < 1000; ++n) {
    std::filesystem::path candidate = prefix + std::to_string(n);
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) return candidate;
  }
  return std::nullopt;
}

bool has_identical_set_aside_copy(const std::filesystem::path& path) {
  if (!path.has_filename()) return false;
  const std::string file_name = path.filename().string();
  if (!foundation::is_valid_utf8(file_name)) return false;
  std::error_code error;
  const auto content = detail::read_whole_file(path, error);
  if (!content) return false;
  const std::string prefix = file_name + ".corrupt-";
  const std::filesystem::path parent = path.parent_path();
  bool identical = false;
  detail::for_each_entry(parent, [&](std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    std::error_code copy_error;
    const auto copy = detail::read_whole_file(parent / std::string(name), copy_error);
    identical = copy && *copy == *content;
    return identical;
  });
  return identical;
}

bool has_set_aside_copy(const std::filesystem::path& path) {
  if (!path.has_filename()) return true;
  const std::string file_name = path.filename().string();
  if (!foundation::is_valid_utf8(file_name)) return true;
  const std::string prefix = file_name + ".corrupt-";
  bool found = false;
  int list_error = 0;
  const bool listed = detail::for_each_entry(
      path.parent_path(),
      [&](std::string_view name) {
        found = name.starts_with(prefix);
        return found;
      },
      &list_error);
  if (!listed) return list_error != ENOENT;
  return found;
}

}  // namespace quarn_store
