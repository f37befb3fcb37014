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

}  // namespace

std::error_code remove_tree_at(int top_fd, const std::string& top_name) {
  // Depth first, holding only the folder being emptied: the way back up goes
  // through "..", checked against the identity recorded on the way down, so
  // a tree of any depth costs neither stack nor descriptors, and a folder
  // moved meanwhile stops the removal.
  struct Level {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  std::vector<Level> levels;
  const auto identity = [](int fd, Level& level) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    level.device = info.st_dev;
    level.inode = info.st_ino;
    return true;
  };
  int fd = ::openat(top_fd, top_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  levels.push_back({0, 0, top_name});
  if (!identity(fd, levels.back())) {
    const std::error_code failure = last_error();
    ::close(fd);
    return failure;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const std::error_code failure = last_error();
    ::close(fd);
    return failure;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry != nullptr) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const int at = ::dirfd(stream);
      struct stat child {};
      if (::fstatat(at, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        const std::error_code failure = last_error();
        ::closedir(stream);
        return failure;
      }
      if (!S_ISDIR(child.st_mode)) {
        if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
          const std::error_code failure = last_error();
          ::closedir(stream);
          return failure;
        }
        continue;
      }
      const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      Level level{0, 0, name};
      if (inner < 0 || !identity(inner, level)) {
        const std::error_code failure = last_error();
        if (inner >= 0) ::close(inner);
        ::closedir(stream);
        return failure;
      }
      DIR* next = ::fdopendir(inner);
      if (next == nullptr) {
        const std::error_code failure = last_error();
        ::close(inner);
        ::closedir(stream);
        return failure;
      }
      ::closedir(stream);
      stream = next;
      levels.push_back(std::move(level));
      continue;
    }
    if (errno != 0) {
      const std::error_code failure = last_error();
      ::closedir(stream);
      return failure;
    }
    // This folder is empty now: go up and remove it.
    if (levels.size() == 1) {
      ::closedir(stream);
      if (::unlinkat(top_fd, top_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
      return {};
    }
    const int parent = ::openat(::dirfd(stream), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::closedir(stream);
    if (parent < 0) return last_error();
    Level above{0, 0, {}};
    const Level& expected = levels[levels.size() - 2];
    if (!identity(parent, above) || above.device != expected.device || above.inode != expected.inode) {
      ::close(parent);
      return std::error_code(ESTALE, std::generic_category());
    }
    const std::string name = levels.back().name;
    levels.pop_back();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      const std::error_code failure = last_error();
      ::close(parent);
      return failure;
    }
    stream = ::fdopendir(parent);
    if (stream == nullptr) {
      const std::error_code failure = last_error();
      ::close(parent);
      return failure;
    }
  }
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
