#include "quarn_projects/helpers.hpp"

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/utf8.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"
#include "text.hpp"

namespace quarn_projects {

using quarn_store::Json;

std::optional<std::string> json_scalar_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() == 0 : value.get<std::int64_t>() == 0) {
      return std::nullopt;
    }
    return quarn_store::to_json_text(value);
  }
  if (value.is_number_float()) {
    if (value.get<double>() == 0.0) return std::nullopt;
    return quarn_store::to_json_text(value);
  }
  return std::nullopt;
}

std::vector<std::string> string_elements(Json array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (auto& element : array) {
    if (element.is_string()) out.push_back(std::move(element.get_ref<std::string&>()));
  }
  return out;
}

std::vector<std::string> project_paths(std::vector<Project> projects) {
  std::vector<std::string> out;
  out.reserve(projects.size());
  for (auto& project : projects) out.push_back(std::move(project.path));
  return out;
}

namespace {

// The parent is a folder with something in it. A missing parent is a drive
// that is not mounted (its mount folder removed with it); an empty one is
// as likely the mount folder of a drive that is not mounted right now.
bool parent_holds_entries(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto parent = std::filesystem::path(std::string(path)).lexically_normal().parent_path();
  if (parent.empty()) return true;  // relative to the working folder, which exists
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

}  // namespace

std::vector<std::string> missing_project_paths(std::vector<Project> projects) {
  std::vector<std::string> out;
  for (auto& project : projects) {
    struct stat st {};
    if (::stat(project.path.c_str(), &st) == 0) continue;
    const int error = errno;
    // Only "no such entry" in a folder that is there and holds other
    // entries says the project is gone; anything else is a folder we could
    // not look at, or a drive that is not mounted.
    const bool gone = (error == ENOENT || error == ENOTDIR) && parent_holds_entries(project.path);
    if (gone) out.push_back(std::move(project.path));
  }
  return out;
}

Json merge_sort_preferences(std::optional<Json> current, std::string_view sort_key, bool ascending) {
  Json object = current && current->is_object() ? std::move(*current) : Json::object();
  quarn_store::set_member(object, "sortBy", Json(std::string(sort_key)));
  quarn_store::set_member(object, "sortDirection", Json(ascending ? "ascending" : "descending"));
  return object;
}

std::string_view errno_name(int error) {
  switch (error) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EXDEV: return "EXDEV";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case ENOSPC: return "ENOSPC";
    case EROFS: return "EROFS";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOTEMPTY: return "ENOTEMPTY";
    case ELOOP: return "ELOOP";
    case ETIMEDOUT: return "ETIMEDOUT";
    default: return "UNKNOWN";
  }
}

std::expected<std::string, TextFileError> read_project_text_file(const std::filesystem::path& path) {
  auto bytes = quarn_store::read_small_file(path);
  if (!bytes) {
    const auto& e = bytes.error();
    const bool missing = e.kind == quarn_store::SmallFileError::Kind::Os &&
                         (e.os_error == ENOENT || e.os_error == ENOTDIR);
    return std::unexpected(missing ? TextFileError::Missing : TextFileError::Unreadable);
  }
  return foundation::lossy_utf8_per_byte(*bytes);
}

}  // namespace quarn_projects
