#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "quarn_store/json.hpp"

// Small routines of the projects component that the registry operations,
// the record reader and the project refresh share.
namespace quarn_projects {

struct Project;

// Identifiers that older records store as numbers and newer ones as
// strings: a string's text (also empty); a non-zero number's JSON text;
// nothing for zero, null, booleans, arrays and objects.
std::optional<std::string> json_scalar_text(const quarn_store::Json& value);

// The string elements of an array, in order; everything else is dropped.
std::vector<std::string> string_elements(quarn_store::Json array);

// The `path` of every record, in order.
std::vector<std::string> project_paths(std::vector<Project> projects);

// The paths of the records whose folder is really gone, in order. A folder
// that merely cannot be checked right now (permission denied, an I/O
// error, its drive not mounted so that its parent is missing too) is not
// selected: pruning must never drop a project the user still has.
std::vector<std::string> missing_project_paths(std::vector<Project> projects);

// The projectSortPreferences object with `sortBy` and `sortDirection` set;
// every other member stays. A non-object starts from an empty object.
quarn_store::Json merge_sort_preferences(std::optional<quarn_store::Json> current, std::string_view sort_key,
                                         bool ascending);

// The symbolic name of an operating-system error number ("ENOENT", ...),
// "UNKNOWN" for the others and for 0.
std::string_view errno_name(int error);

// The next entry of an open listing (continuing where it stands) whose name,
// lower-cased with the full Unicode mapping, equals `lowered_name`, which the
// caller lower-cased the same way; "." and ".." and names that are not UTF-8
// are passed over. Nothing when the listing ends first.
std::optional<std::string> find_entry_ignoring_case(DIR* dir, std::string_view lowered_name);

enum class TextFileError : unsigned char { Missing, Unreadable };
// A small file of a project as text, invalid UTF-8 replaced by U+FFFD.
std::expected<std::string, TextFileError> read_project_text_file(const std::filesystem::path& path);

}  // namespace quarn_projects
