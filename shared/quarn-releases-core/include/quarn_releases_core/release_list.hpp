#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/model.hpp"
#include "quarn_releases_core/tessivo.hpp"

// Small computations the release lists show: a release's name and day, the
// bytes a module adds, and an order that lists one architecture first.
namespace quarn_releases_core {

// "Vorna 6.3 LTS": the major (divided by 1000 from 6000 on), the minor and
// the stream's suffix.
[[nodiscard]] std::string release_display_name(const model::Release& release);
// The release date's day, "YYYY-MM-DD", when it names a real calendar day.
[[nodiscard]] std::optional<std::string> release_day(const model::Release& release);
// The module's own size plus its hidden sub-modules' and their hidden,
// required sub-modules'.
[[nodiscard]] std::uint64_t module_download_bytes(const model::Module& module);
[[nodiscard]] std::uint64_t module_installed_bytes(const model::Module& module);
// Marks the entries of the architecture (exact bytes) and moves them first,
// keeping the order within both groups.
[[nodiscard]] std::vector<tessivo::ReleaseEntry> move_architecture_first(std::vector<tessivo::ReleaseEntry> entries,
                                                                         std::string_view architecture);

}  // namespace quarn_releases_core
