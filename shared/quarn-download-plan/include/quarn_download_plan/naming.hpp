#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// How downloaded files are named in the shared download folder: stem and
// extension (two-part archive extensions count as one), copy numbers, the next
// free-name candidate, partial files and the total of a Content-Range value.
// Pure text rules: whether a name is free is the caller's business.
namespace quarn_download_plan::naming {

// The extension of the last "/"-separated component, dot included; empty when
// there is none (no dot, only a leading dot, or "..").
[[nodiscard]] std::string_view extension_of(std::string_view name);

// (stem, extension) with stem + extension == name; ".tar.xz", ".tar.gz",
// ".tar.bz2" and ".tar.zst" count as one extension in any letter case.
[[nodiscard]] std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

// A trailing " (digits)": (base, digits as written).
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_copy_number(std::string_view text);

// The next numbered form: "Vorna.tar.xz" -> "Vorna (1).tar.xz", "a (9)" -> "a (10)".
[[nodiscard]] std::string numbered_name(std::string_view name);

// "<destination>.download" in the same folder.
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& destination);

// The destination a ".download" (or older ".part") file belongs to.
[[nodiscard]] std::optional<std::filesystem::path> target_of_partial(const std::filesystem::path& path);

}  // namespace quarn_download_plan::naming

namespace quarn_download_plan {

// The total size after the last "/" of a Content-Range value, when it is a
// plain decimal number that fits 64 bits.
[[nodiscard]] std::optional<std::uint64_t> content_range_total(std::string_view value);

}  // namespace quarn_download_plan
