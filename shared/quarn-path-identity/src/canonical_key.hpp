#pragma once

#include <string>

namespace quarn_path_identity::detail {

// The identity key of a node the file system gives no inode number for: its
// canonical path, lower-cased when the directory holding it ignores case so
// that every spelling of the path gives one key.
std::string canonical_key(std::string canonical);

}  // namespace quarn_path_identity::detail
