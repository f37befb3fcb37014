#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/errors.hpp"
#include "quarn_store/json.hpp"

// How the project operations reach quarn.db: the writer open with the
// one-time import of the older list, the small row queries and the
// transaction discipline of every read-modify-write of a record.
namespace quarn_projects {

using quarn_project_registry::Connection;

inline constexpr std::string_view kLegacyListName = "projects-v1.json";
inline constexpr std::string_view kNotInRegistry = "project is not in the registry";
inline constexpr std::string_view kNotAnObject = "registry row for the project is not a JSON object";

struct LegacyProjects {
  enum class Kind : unsigned char { Missing, Unreadable, Entries };
  Kind kind = Kind::Missing;
  std::vector<std::pair<std::string, quarn_store::Json>> entries;  // document order
};

// The older project list, read straight from its file; never an error.
LegacyProjects read_legacy_projects(const std::filesystem::path& config_dir);

// The only writer open of the project operations: the registry's writer
// open, then the one-time import of projects-v1.json.
std::expected<Connection, ChainedError> open_project_registry(const std::filesystem::path& config_dir);
// The configuration directory, then open_project_registry.
std::expected<Connection, ChainedError> open_project_registry();

// True when a row with exactly this path exists; false also on any error.
bool row_exists(Connection& connection, std::string_view path);
// The same on a read-only connection of its own; false before the file exists.
bool is_registered(std::string_view path);

struct VersionFacts {
  std::optional<std::string> version;
  std::optional<std::string> architecture;
  std::optional<std::string> changeset;
  bool operator==(const VersionFacts&) const = default;
};
// The stored editor facts of one row; all empty on any failure.
VersionFacts read_version_facts(std::string_view path);

// The registry's update of one row's data and updated_at; the number of rows
// changed. Runs inside the caller's transaction, if any.
std::expected<int, SqliteFailure> update_project_row(Connection& connection, std::string_view data,
                                                     std::int64_t updated_at, std::string_view path);

// Wall-clock milliseconds for updated_at and lastModified.
std::int64_t now_millis();

// What a one-record edit does with stored data that is not a JSON object.
enum class NonObject : unsigned char {
  Refuse,         // every non-object, null included, is an error
  NullAsEmpty,    // null reads as an empty object; other non-objects are errors
  WriteBack,      // the value is written back unchanged
};

// The stored data text an edit read and the one it committed, for an
// operation that may have to take its edit back later.
struct RecordTexts {
  std::string before;
  std::string after;
};

// One read-modify-write of a record inside "BEGIN IMMEDIATE": read the
// row, parse it, let `change` edit the object, write it back, commit. A
// missing row fails with "project is not in the registry". `texts`, when
// given, receives both data texts once the commit succeeded.
std::expected<void, ChainedError> edit_record(Connection& connection, std::string_view path, NonObject rule,
                                              const std::function<void(quarn_store::Json&)>& change,
                                              RecordTexts* texts = nullptr);
// The same, where a missing row is no error: false, and nothing is written.
std::expected<bool, ChainedError> edit_record_if_present(Connection& connection, std::string_view path,
                                                         NonObject rule,
                                                         const std::function<void(quarn_store::Json&)>& change,
                                                         RecordTexts* texts = nullptr);

}  // namespace quarn_projects
