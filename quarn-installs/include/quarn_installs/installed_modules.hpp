#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

// Which of a release's module records an editor folder already holds, judged
// from its files: the module's own folder, and for platform, build-variation
// and language modules what lies inside the editor's data folders. Only
// reads the file system.
namespace quarn_installs {

// The pieces joined with "/" and cleaned as text: empty and "." components
// dropped, ".." taking the previous component away (kept at the start of a
// relative path, dropped at the root). Links are not followed; an empty
// relative result is ".".
std::string clean_join(const std::vector<std::string_view>& pieces);

// The record's folder under the editor folder: `renameTo`, else
// `destination` (the first that is a non-empty string), without any
// "{VORNA_PATH}", joined to the editor folder. None for a record that is not
// an object or names neither.
std::optional<std::string> module_disk_path(std::string_view editor_folder, const quarn_store::Json& record);

// Sets `selected`: an existing key keeps its place, a missing one is
// appended. Values that are not objects are left alone.
void set_selected(quarn_store::Json& record, bool value);

// Id to parent id for every object record with a non-empty string `parent`;
// a later record of the same id replaces an earlier one.
std::map<std::string, std::string> module_parents(const quarn_store::Json& records);

// Rewrites `selected` of every object record of the array: true when the
// module's files are judged present in the editor folder (raw path bytes).
// A folder that two records share, or one that holds another record's
// folder, proves nothing and leaves those records unselected; a parent of a
// selected record is selected again. Never fails: a file-system error reads
// as absence.
void detect_installed_modules(std::string_view editor_folder, quarn_store::Json& records);

}  // namespace quarn_installs
