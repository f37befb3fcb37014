#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// What the sweep of the download folder asks before it deletes a partial
// file, and the one way the engine opens a file inside a folder it holds.
namespace quarn_installs {

// True when the list names the path more than once: equal bytes, or equal
// components (repeated separators, a trailing separator and an inner "."
// make no difference; a leading "." and every ".." count).
[[nodiscard]] bool path_listed_twice(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// True when a download still claims the file: the claimed texts hold the
// path without its extension (a partial file of that download) or the path
// itself, or its file name contains one of the non-empty fragments of live
// downloads. Exact and case-sensitive.
[[nodiscard]] bool file_name_claimed(const std::set<std::string>& claimed, const std::set<std::string>& fragments,
                                     const std::filesystem::path& file);

// Opens an entry of an open folder read-only, without following a final
// link and without waiting on a pipe; -1 when it cannot (a name holding a
// NUL byte opens nothing). The caller owns the descriptor.
[[nodiscard]] int open_file_at(int folder, const std::filesystem::path& name);

}  // namespace quarn_installs
