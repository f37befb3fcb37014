#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Rules shared by every program that looks for editor installations on disk.
// Pure functions: nothing here touches the file system.
namespace quarn_editor_discovery {

enum class Platform : std::uint8_t { MacOs = 0, Windows = 1, Linux = 2 };

// The release letters of editor folder names. The letter c is left out on
// purpose: the version parser accepts it, folder names never carry it.
inline constexpr std::u32string_view kFolderReleaseLetters = U"a|bfp";

// digits "." digits "." digits, one of `letters`, at least one digit; what
// follows is not looked at ("2021.3.45f1-arm64" and "2022.3.5p2 (copy)"
// qualify).
bool is_version_named(std::string_view name, std::u32string_view letters);

// Joins two path texts by one platform's rules: an absolute `relative`
// replaces the base; otherwise the separator goes between them unless the
// base already ends with one.
std::string join_platform_path(std::string_view base, std::string_view relative, bool windows);

// The editor executable inside an editor folder: Vorna.app on macOS,
// Editor/Vorna.exe on Windows, Editor/Vorna on Linux.
std::string editor_executable_path(Platform platform, std::string_view folder);

}  // namespace quarn_editor_discovery
