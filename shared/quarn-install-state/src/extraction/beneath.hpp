#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/unique_fd.hpp"

// Writing under one folder with every path resolved by the kernel beneath
// it: a link on the way, wherever it came from, may lead anywhere inside the
// folder but never out of it (the lookup fails with EXDEV instead).
namespace quarn_install_state::extraction::beneath {

using Parts = std::span<const std::string>;

// Opens `relative` (a path without "..") beneath the folder `root_fd`.
std::expected<foundation::UniqueFd, std::error_code> open_beneath(int root_fd, const std::string& relative, int flags,
                                                mode_t mode = 0);

// Opens `folder` itself (following links: the caller chose it).
std::expected<foundation::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder);

// Creates the folders of `parts` that are missing beneath `root_fd`, each
// with `mode` before the umask. `created` receives every folder this call
// made, outermost first.
std::expected<foundation::UniqueFd, std::error_code> make_folders(int root_fd, Parts parts, mode_t mode,
                                                std::vector<std::string>* created = nullptr);

std::string joined(Parts parts);

// A folder and everything written under it, with the paths (relative to the
// folder) of what this tree created, so that a refused archive can take back
// what it wrote.
class Tree {
 public:
  explicit Tree(foundation::UniqueFd root) : root_(std::move(root)) {}

  int root() const { return root_.get(); }

  // Folders, missing ones created (0777 before the umask).
  std::expected<int, std::error_code> parent_of(Parts parts);
  std::error_code make_folder(Parts parts, mode_t mode);

  // A new regular file at `parts`, replacing a file or link there; EISDIR
  // when a folder stands in its place (a link replaces an empty one), EXDEV when a link there leads out of
  // the folder (it is left alone: some other program may rely on it). The
  // mode is the new file's (before the umask).
  std::expected<foundation::UniqueFd, std::error_code> create_file(Parts parts, mode_t mode);
  std::error_code create_symlink(Parts parts, const std::string& target);
  std::error_code create_hardlink(Parts parts, Parts existing);

  // The path of the folder holding `parts`, relative to the root, as it lies
  // on disk (links on the way resolved); nothing when it cannot be told.
  std::expected<std::vector<std::string>, std::error_code> real_parent(Parts parts);

  // Removes what this tree created, newest first.
  void take_back();

 private:
  std::error_code make_room(int parent, const std::string& leaf, Parts parts, bool empty_folder_gives_way);
  void remember(Parts parts, bool folder);

  foundation::UniqueFd root_;
  std::string root_real_;
  // The folder of the last entry: consecutive entries mostly share it.
  std::string cached_parent_;
  foundation::UniqueFd cached_fd_;
  struct Made {
    std::string path;
    bool folder;
  };
  std::vector<Made> made_;
};

}  // namespace quarn_install_state::extraction::beneath
