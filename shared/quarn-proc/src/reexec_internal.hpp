#pragma once

#include <expected>
#include <string>
#include <vector>

// Steps of the sealed re-execution that tests drive one by one.
namespace quarn_proc::appimage_reexec::detail {

// Checks the runtime folder for the second way and opens it; returns the
// open descriptor or the fixed error text.
std::expected<int, std::string> open_runtime_dir(const char* value);

// Creates ".vorna-reexec-<pid>-<nanos>-<attempt>" under `dir_fd`; returns its name.
std::expected<std::string, std::string> make_copy_dir(int dir_fd, long pid, long nanos);

// Copies `size` bytes of `from` (positioned reads) into `to`.
std::expected<void, std::string> copy_executable(int from, long long size, int to);

// The copy name from a link target: its file name cut to 200 bytes, else "vorna".
std::string copy_name(const std::string& link_target);

// The new environment: every entry but VORNA_ORIGINAL_EXE, then the original path.
std::vector<std::string> reexec_environment(char** environment, const std::string* link_target);

std::string step_error(const char* step, int code);

}  // namespace quarn_proc::appimage_reexec::detail
