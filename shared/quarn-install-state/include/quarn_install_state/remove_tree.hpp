#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace quarn_install_state {

// Deletes a file or a folder with everything in it without ever following a
// symbolic link: a link at `path` or inside the tree is removed itself, and
// every folder is entered through a descriptor opened without following
// links, relative to its parent's. A missing `path` counts as deleted. The
// first failure ends the deletion and is returned (what was deleted stays
// deleted).
std::error_code remove_tree_no_follow(const std::filesystem::path& path);

// The folder `name` inside the folder held by `parent_fd` (which may be a
// path-only handle), with everything in it, by the same rules.
std::error_code remove_tree_at(int parent_fd, const std::string& name);

}  // namespace quarn_install_state
