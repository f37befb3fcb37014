#include "quarn_install_state/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quarn_install_state {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// One folder being emptied: its stream and its name in the folder above.
struct Level {
  DIR* stream = nullptr;
  std::string name;
};

// Opens `name` in the folder `parent_fd` as a folder, refusing a link.
DIR* open_folder_at(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace

std::error_code remove_tree_at(int top_fd, const std::string& top_name) {
  std::vector<Level> levels;
  std::error_code failure;
  DIR* first = open_folder_at(top_fd, top_name);
  if (first == nullptr) failure = last_error();
  else levels.push_back({first, top_name});
  // Depth first without recursion: a deep tree costs one open folder per
  // level, never the stack.
  while (!failure && !levels.empty()) {
    DIR* stream = levels.back().stream;
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        failure = last_error();
        break;
      }
      const std::string name = levels.back().name;
      ::closedir(stream);
      levels.pop_back();
      const int parent_fd = levels.empty() ? top_fd : ::dirfd(levels.back().stream);
      if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) failure = last_error();
      continue;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = ::dirfd(stream);
    struct stat child {};
    if (::fstatat(fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      failure = last_error();
      break;
    }
    if (S_ISDIR(child.st_mode)) {
      DIR* inner = open_folder_at(fd, name);
      if (inner == nullptr) {
        failure = last_error();
        break;
      }
      levels.push_back({inner, name});
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      failure = last_error();
    }
  }
  for (Level& level : levels) ::closedir(level.stream);
  return failure;
}

std::error_code remove_tree_no_follow(const std::filesystem::path& given) {
  std::filesystem::path path = given;
  if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : last_error();
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  const std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : path;
  const int top_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top_fd < 0) return last_error();
  const std::error_code failure = remove_tree_at(top_fd, path.filename().native());
  ::close(top_fd);
  return failure;
}

}  // namespace quarn_install_state
