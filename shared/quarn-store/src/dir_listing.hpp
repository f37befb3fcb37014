#pragma once

#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "foundation/utf8.hpp"

namespace quarn_store {

namespace detail {

// Calls `visit(name)` for every UTF-8 entry name of `directory` until it
// returns true. Returns false when the directory cannot be listed.
template <class Visit>
bool for_each_entry(const std::filesystem::path& directory, Visit visit, int* list_error = nullptr) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    if (list_error != nullptr) *list_error = errno;
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !foundation::is_valid_utf8(name)) continue;
    if (visit(name)) break;
  }
  ::closedir(dir);
  return true;
}

}  // namespace detail

}  // namespace quarn_store
