#include "quarn_projects/registry.hpp"

#include <climits>

#include <sys/stat.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;
using quarn_store::Json;

namespace {

// The legacy list is read whole; it is not a project file, so the small-file
// limit does not apply, but it is still never a FIFO or a device.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, bool& missing) {
  missing = false;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // Only "not found" means there is no older list. A file that is there
    // but cannot be looked at (a link loop, a folder we may not search)
    // must not count as missing, or the import would be marked done and
    // the list never read again.
    missing = ec ? ec == std::errc::no_such_file_or_directory : true;
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) return std::nullopt;
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace

LegacyProjects read_legacy_projects(const std::filesystem::path& config_dir) {
  LegacyProjects out;
  bool missing = false;
  auto bytes = read_whole_file(config_dir / kLegacyListName, missing);
  if (!bytes) {
    out.kind = missing ? LegacyProjects::Kind::Missing : LegacyProjects::Kind::Unreadable;
    return out;
  }
  out.kind = LegacyProjects::Kind::Unreadable;
  auto parsed = quarn_store::parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return out;
  auto data = parsed->find("data");
  if (data == parsed->end() || !data->is_object()) return out;
  std::vector<std::pair<std::string, Json>> entries;
  for (auto& [name, value] : data->items()) {
    if (!value.is_object() || !value.contains("path")) return out;
    entries.emplace_back(name, std::move(value));
  }
  out.kind = LegacyProjects::Kind::Entries;
  out.entries = std::move(entries);
  return out;
}

std::expected<Connection, ChainedError> open_project_registry(const std::filesystem::path& config_dir) {
  auto connection = qpr::open_registry(config_dir);
  if (!connection) return std::unexpected(ChainedError(std::move(connection.error())));
  const auto done = qpr::legacy_import_done(*connection);
  if (done && *done) return std::move(*connection);
  auto legacy = read_legacy_projects(config_dir);
  if (legacy.kind == LegacyProjects::Kind::Unreadable) {
    if (detail::logging_on()) {
      detail::write_log(detail::kProjectsTarget,
                        "projects-v1.json is present but unreadable or malformed; leaving projects_json_migrated "
                        "unset so a repaired file still imports");
    }
    return std::move(*connection);
  }
  std::vector<qpr::LegacyRow> rows;
  rows.reserve(legacy.entries.size());
  for (const auto& [name, value] : legacy.entries) rows.push_back({name, quarn_store::to_json_text(value)});
  if (auto imported = qpr::import_legacy_projects(*connection, rows); !imported) {
    return std::unexpected(ChainedError(std::move(imported.error())));
  }
  return std::move(*connection);
}

std::expected<Connection, ChainedError> open_project_registry() {
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return open_project_registry(*dir);
}

bool row_exists(Connection& connection, std::string_view path) {
  auto exists = qpr::has_row(connection, path);
  return exists && *exists;
}

bool is_registered(std::string_view path) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return false;
  auto connection = qpr::open_registry_read_only(*dir);
  if (!connection) return false;
  return row_exists(*connection, path);
}

VersionFacts read_version_facts(std::string_view path) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return {};
  auto connection = qpr::open_registry_read_only(*dir);
  if (!connection) return {};
  auto row = qpr::select_version_facts(*connection, path);
  if (!row || !*row) return {};
  std::optional<std::string> columns[3];
  for (int c = 0; c < 3; ++c) {
    const auto& value = (**row)[static_cast<std::size_t>(c)];
    if (const auto* text = std::get_if<std::string>(&value)) {
      columns[c] = *text;
    } else if (!std::holds_alternative<std::monostate>(value)) {
      return {};  // a number or a boolean where a text belongs
    }
  }
  return VersionFacts{columns[0], columns[1], columns[2]};
}

std::expected<int, SqliteFailure> update_project_row(Connection& connection, std::string_view data,
                                                     std::int64_t updated_at, std::string_view path) {
  return qpr::update_row(connection, path, data, updated_at);
}

std::int64_t now_millis() {
  const std::uint64_t now = quarn_store::now_millis();
  return now > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(now);
}

std::expected<void, ChainedError> edit_record(Connection& connection, std::string_view path, NonObject rule,
                                              const std::function<void(Json&)>& change, RecordTexts* texts) {
  auto edited = edit_record_if_present(connection, path, rule, change, texts);
  if (!edited) return std::unexpected(std::move(edited.error()));
  if (!*edited) return std::unexpected(ChainedError::message(std::string(kNotInRegistry)));
  return {};
}

std::expected<bool, ChainedError> edit_record_if_present(Connection& connection, std::string_view path,
                                                         NonObject rule, const std::function<void(Json&)>& change,
                                                         RecordTexts* texts) {
  auto transaction = qpr::begin_write(connection);
  if (!transaction) return std::unexpected(ChainedError(transaction.error()));
  auto data = detail::select_row_data(connection, path);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return false;
  auto value = detail::parse_record_json(**data);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) {
    if (value->is_null() && rule == NonObject::NullAsEmpty) {
      *value = Json::object();
    } else if (rule != NonObject::WriteBack) {
      return std::unexpected(ChainedError::message(std::string(kNotAnObject)));
    }
  }
  if (value->is_object()) change(*value);
  std::string written = quarn_store::to_json_text(*value);
  if (auto updated = update_project_row(connection, written, now_millis(), path); !updated) {
    return std::unexpected(ChainedError(updated.error()));
  }
  if (auto committed = qpr::commit(*transaction); !committed) {
    return std::unexpected(ChainedError(committed.error()));
  }
  if (texts != nullptr) *texts = RecordTexts{std::move(**data), std::move(written)};
  return true;
}

}  // namespace quarn_projects
