#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Whether this program runs inside a Flatpak sandbox, and the environment
// changes that a start through `flatpak-spawn` carries.
namespace quarn_proc {

// One change to a child's environment: set `name` to `value`, or remove it.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // none: remove the variable

  bool operator==(const EnvChange&) const = default;
};

// True when the sandbox's information file exists (its metadata can be read,
// links followed); any error counts as not inside one. Asked anew each time.
[[nodiscard]] bool is_flatpak();

// The file that `is_flatpak` looks for: "/.flatpak-info", unless start-up
// (or a test, which cannot write that file) named another one first. The
// first setting stays.
void set_flatpak_info_path(std::filesystem::path path);
[[nodiscard]] std::filesystem::path flatpak_info_path();

}  // namespace quarn_proc
