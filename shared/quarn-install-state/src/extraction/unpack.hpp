#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "beneath.hpp"
#include "quarn_install_state/extraction.hpp"

namespace quarn_install_state::extraction {

// The components of `path` below `root`, judged on the resolved folders (a
// link at `path` itself is not followed); an empty list for the root itself
// when `allow_root`; nothing when the path does not lie inside.
std::optional<std::vector<std::string>> parts_beneath(const std::filesystem::path& path,
                                                      const std::filesystem::path& root, bool allow_root);

// Reads the archive once with one library, checking each member as it comes
// and writing it beneath the tree's folder: every member must stay inside
// (no absolute name, no ".." component, no link whose target climbs out, no
// member through a link of the archive, no device node, no link already on
// disk that leads out), and the content must stay within the limits. A
// refused archive takes back what it wrote; Failed with the reason.
std::expected<void, ExtractionError> unpack_archive(const std::filesystem::path& archive, ArchiveKind kind,
                                                    beneath::Tree& tree, const ExtractionLimits& limits);

}  // namespace quarn_install_state::extraction
