#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quarn_store/json.hpp"

// The two files beside an installed editor: modules.json (its module records
// with their presence flags) and metadata.quarn.json (product name,
// architecture, revision, release stream, LTS flag). Reads never fail: what
// cannot be read counts as absent.
namespace quarn_installs {

// The ids of the records whose `isInstalled` (when the key is there, whatever
// its type) or else `selected` is true; empty on every failure.
std::set<std::string> installed_module_ids(const std::filesystem::path& editor_folder);

// metadata.quarn.json as an object, or none.
std::optional<quarn_store::Json> read_install_metadata(const std::filesystem::path& editor_folder);
// Its `revisionHash` when that is a non-empty string.
std::optional<std::string> editor_revision_hash(const std::filesystem::path& editor_folder);

// A copy of the old object (every key in its place) with productName (old,
// else second source, else null when either had the key), architecture,
// revisionHash, releaseStream (old or "") and isLTS (old or null) set; new
// keys are appended in that order.
quarn_store::Json build_install_metadata(const quarn_store::Json* old_metadata, const quarn_store::Json* second_source,
                                         std::string_view architecture, std::string_view revision_hash);

// How writing both files went; the numbers are the outcome's stored form.
enum class InstallRecordsWrite : std::uint8_t {
  PermissionDenied = 0,
  Failed = 1,
  Written = 2,
};

// metadata.quarn.json, then modules.json (an array of the records), each
// two-space indented and replaced whole; a failure of the first leaves the
// second untouched.
InstallRecordsWrite write_install_records(const std::filesystem::path& editor_folder, const quarn_store::Json& metadata,
                                          const quarn_store::Json& module_records);

}  // namespace quarn_installs
