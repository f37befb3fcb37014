#include "beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quarn_install_state::extraction::beneath {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::string joined_range(Parts parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? std::string(".") : out;
}

// Where the descriptor's folder lies, as the kernel names it.
std::expected<std::string, std::error_code> real_path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(last_error());
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string joined(Parts parts) { return joined_range(parts, parts.size()); }

std::expected<foundation::UniqueFd, std::error_code> open_beneath(int root_fd, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root_fd, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    if (fd >= 0) return foundation::UniqueFd(static_cast<int>(fd));
    // The kernel asks for a retry when a rename raced the lookup.
    if (errno != EAGAIN && errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<foundation::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return foundation::UniqueFd(fd);
}

std::expected<foundation::UniqueFd, std::error_code> make_folders(int root_fd, Parts parts, mode_t mode,
                                                std::vector<std::string>* created) {
  auto whole = open_beneath(root_fd, joined(parts), O_PATH | O_DIRECTORY);
  if (whole || whole.error() != std::errc::no_such_file_or_directory) return whole;
  // Each folder is made by name in the one above it, opened beneath the
  // root, so that no link on the way is followed out of it.
  foundation::UniqueFd current;
  for (std::size_t count = 0; count <= parts.size(); ++count) {
    const std::string path = joined_range(parts, count);
    auto opened = open_beneath(root_fd, path, O_PATH | O_DIRECTORY);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory && count > 0) {
      if (::mkdirat(current.get(), parts[count - 1].c_str(), mode) == 0) {
        if (created != nullptr) created->push_back(path);
      } else if (errno != EEXIST) {
        return std::unexpected(last_error());
      }
      opened = open_beneath(root_fd, path, O_PATH | O_DIRECTORY);
    }
    if (!opened) return std::unexpected(opened.error());
    current = std::move(*opened);
  }
  return current;
}

std::expected<int, std::error_code> Tree::parent_of(Parts parts) {
  const Parts folder = parts.first(parts.empty() ? 0 : parts.size() - 1);
  std::string key = joined(folder);
  if (cached_fd_ && key == cached_parent_) return cached_fd_.get();
  std::vector<std::string> created;
  auto opened = make_folders(root_.get(), folder, 0777, &created);
  for (std::string& path : created) made_.push_back({std::move(path), true});
  if (!opened) return std::unexpected(opened.error());
  cached_fd_ = std::move(*opened);
  cached_parent_ = std::move(key);
  return cached_fd_.get();
}

std::error_code Tree::make_folder(Parts parts, mode_t mode) {
  std::vector<std::string> created;
  auto opened = make_folders(root_.get(), parts, mode, &created);
  for (std::string& path : created) made_.push_back({std::move(path), true});
  return opened ? std::error_code() : opened.error();
}

std::error_code Tree::make_room(int parent, const std::string& leaf, Parts parts, bool empty_folder_gives_way) {
  struct stat info {};
  if (::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) {
    // At most an empty folder gives way, as what replaced it would
    // otherwise take its content along.
    if (empty_folder_gives_way && ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0) return {};
    return std::make_error_code(std::errc::is_a_directory);
  }
  if (S_ISLNK(info.st_mode)) {
    auto resolved = open_beneath(root_.get(), joined(parts), O_PATH);
    if (!resolved && (resolved.error() == std::errc::cross_device_link || resolved.error().value() == ELOOP)) {
      return resolved.error();
    }
  }
  if (::unlinkat(parent, leaf.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

void Tree::remember(Parts parts, bool folder) { made_.push_back({joined(parts), folder}); }

std::expected<foundation::UniqueFd, std::error_code> Tree::create_file(Parts parts, mode_t mode) {
  auto parent = parent_of(parts);
  if (!parent) return std::unexpected(parent.error());
  const std::string& leaf = parts.back();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(*parent, leaf.c_str(), kFlags, mode);
  if (fd >= 0) {
    remember(parts, false);
    return foundation::UniqueFd(fd);
  }
  if (errno != EEXIST) return std::unexpected(last_error());
  if (const std::error_code error = make_room(*parent, leaf, parts, false)) return std::unexpected(error);
  fd = ::openat(*parent, leaf.c_str(), kFlags, mode);
  if (fd < 0) return std::unexpected(last_error());
  return foundation::UniqueFd(fd);
}

std::error_code Tree::create_symlink(Parts parts, const std::string& target) {
  auto parent = parent_of(parts);
  if (!parent) return parent.error();
  const std::string& leaf = parts.back();
  std::error_code error;
  if (::symlinkat(target.c_str(), *parent, leaf.c_str()) == 0) {
    remember(parts, false);
  } else if (errno != EEXIST) {
    error = last_error();
  } else if (!(error = make_room(*parent, leaf, parts, true)) && ::symlinkat(target.c_str(), *parent, leaf.c_str()) != 0) {
    error = last_error();
  }
  // A folder replaced by a link must not be used from the cache again.
  cached_fd_ = foundation::UniqueFd();
  cached_parent_.clear();
  return error;
}

std::error_code Tree::create_hardlink(Parts parts, Parts existing) {
  auto source_folder = make_folders(root_.get(), existing.first(existing.size() - 1), 0777);
  if (!source_folder) return source_folder.error();
  auto parent = parent_of(parts);
  if (!parent) return parent.error();
  const std::string& leaf = parts.back();
  const std::string& source = existing.back();
  if (::linkat(source_folder->get(), source.c_str(), *parent, leaf.c_str(), 0) == 0) {
    remember(parts, false);
    return {};
  }
  if (errno != EEXIST) return last_error();
  if (const std::error_code error = make_room(*parent, leaf, parts, false)) return error;
  if (::linkat(source_folder->get(), source.c_str(), *parent, leaf.c_str(), 0) != 0) return last_error();
  return {};
}

std::expected<std::vector<std::string>, std::error_code> Tree::real_parent(Parts parts) {
  auto parent = parent_of(parts);
  if (!parent) return std::unexpected(parent.error());
  if (root_real_.empty()) {
    auto root = real_path_of(root_.get());
    if (!root) return std::unexpected(root.error());
    root_real_ = std::move(*root);
    if (!root_real_.ends_with('/')) root_real_ += '/';
  }
  auto folder = real_path_of(*parent);
  if (!folder) return std::unexpected(folder.error());
  *folder += '/';
  if (!folder->starts_with(root_real_)) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
  std::vector<std::string> out;
  std::string_view rest = std::string_view(*folder).substr(root_real_.size());
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (slash > 0) out.emplace_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  return out;
}

void Tree::take_back() {
  cached_fd_ = foundation::UniqueFd();
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    const std::size_t slash = made->path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : made->path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? made->path : made->path.substr(slash + 1);
    auto parent = open_beneath(root_.get(), folder, O_PATH | O_DIRECTORY);
    if (parent) (void)::unlinkat(parent->get(), leaf.c_str(), made->folder ? AT_REMOVEDIR : 0);
  }
  made_.clear();
}

}  // namespace quarn_install_state::extraction::beneath
