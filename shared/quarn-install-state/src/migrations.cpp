#include "quarn_install_state/migrations.hpp"

#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "quarn_store/json_events.hpp"
#include "quarn_store/json_library.hpp"
#include "text.hpp"

namespace quarn_install_state::migrations {
namespace {

struct AddColumnMigration {
  std::string id;
  std::vector<std::string> tables;
  std::string column;
  std::string type;
  std::optional<std::string> check;
};

struct RebuildTableMigration {
  std::string id;
  std::string table;
  std::string detect_missing_text;
  std::vector<std::string> copy_columns;
};

using Migration = std::variant<AddColumnMigration, RebuildTableMigration>;

struct ManifestError {
  std::string text;
};

using json = quarn_store::Json;

// Builds the manifest's value and notes the first member name that one
// object repeats: the value alone would no longer show it.
class ManifestEvents final : public quarn_store::JsonEvents {
 public:
  bool null() override { return builder_.null(); }
  bool boolean(bool value) override { return builder_.boolean(value); }
  bool integer(std::int64_t value) override { return builder_.integer(value); }
  bool unsigned_integer(std::uint64_t value) override { return builder_.unsigned_integer(value); }
  bool floating(double value) override { return builder_.floating(value); }
  bool string(std::string&& value) override { return builder_.string(std::move(value)); }
  bool start_object() override {
    names_.emplace_back();
    return builder_.start_object();
  }
  bool key(std::string&& name) override {
    if (!names_.back().insert(name).second && !repeated_) repeated_ = name;
    return builder_.key(std::move(name));
  }
  bool end_object() override {
    names_.pop_back();
    return builder_.end_object();
  }
  bool start_array() override { return builder_.start_array(); }
  bool end_array() override { return builder_.end_array(); }

  const std::optional<std::string>& repeated() const { return repeated_; }
  json take() { return builder_.take(); }

 private:
  quarn_store::JsonBuilder builder_;
  std::vector<std::set<std::string>> names_;
  std::optional<std::string> repeated_;
};

std::string required_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw ManifestError{text::fill("missing field `{}`", key)};
  if (!it->is_string()) throw ManifestError{text::fill("invalid type for `{}`, expected a string", key)};
  return it->get<std::string>();
}

std::vector<std::string> required_strings(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw ManifestError{text::fill("missing field `{}`", key)};
  if (!it->is_array()) throw ManifestError{text::fill("invalid type for `{}`, expected a sequence", key)};
  std::vector<std::string> values;
  for (const json& item : *it) {
    if (!item.is_string()) throw ManifestError{text::fill("invalid type in `{}`, expected a string", key)};
    values.push_back(item.get<std::string>());
  }
  return values;
}

// Reads the manifest. Keys that are not listed are ignored; a missing
// required key, a repeated key, a value of the wrong type or an unknown `op`
// makes the whole document invalid.
std::expected<std::vector<Migration>, std::string> parse_manifest(std::string_view text) {
  ManifestEvents events;
  // The builder never refuses, so a stop is always the text's fault.
  if (auto fed = quarn_store::feed_json_text(text, events); !fed) return std::unexpected(fed.error().syntax->text());
  if (events.repeated()) return std::unexpected(text::fill("duplicate field `{}`", *events.repeated()));
  const json document = events.take();
  try {
    if (!document.is_object()) throw ManifestError{"invalid type, expected a map"};
    const auto list = document.find("migrations");
    if (list == document.end()) throw ManifestError{"missing field `migrations`"};
    if (!list->is_array()) throw ManifestError{"invalid type for `migrations`, expected a sequence"};
    std::vector<Migration> migrations;
    for (const json& entry : *list) {
      if (!entry.is_object()) throw ManifestError{"invalid type for a migration, expected a map"};
      const std::string op = required_string(entry, "op");
      if (op == "add_column") {
        AddColumnMigration migration{required_string(entry, "id"), required_strings(entry, "tables"),
                                     required_string(entry, "column"), required_string(entry, "type"), std::nullopt};
        if (entry.contains("check")) migration.check = required_string(entry, "check");
        migrations.emplace_back(std::move(migration));
      } else if (op == "rebuild_table") {
        migrations.emplace_back(RebuildTableMigration{required_string(entry, "id"), required_string(entry, "table"),
                                                      required_string(entry, "detectMissingText"),
                                                      required_strings(entry, "copyColumns")});
      } else {
        throw ManifestError{
            text::fill("unknown variant `{}`, expected `rebuild_table` or `add_column`", op)};
      }
    }
    return migrations;
  } catch (const ManifestError& error) {
    return std::unexpected(error.text);
  }
}

std::expected<void, std::string> exec(const Connection& connection, std::string_view sql) {
  if (auto done = connection.exec(sql); !done) return std::unexpected(done.error().detail);
  return {};
}

void apply(const Connection& connection, const AddColumnMigration& migration, const LogFn& log) {
  for (const std::string& table : migration.tables) {
    const auto exists = column_exists(connection, table, migration.column);
    if (!exists) {
      log(text::fill("migration '{}' failed for table {} (continuing): {}", migration.id, table, exists.error().detail));
      continue;
    }
    if (*exists) continue;
    const std::string clause = migration.check ? text::fill(" CHECK({})", *migration.check) : std::string();
    const std::string sql =
        text::fill("ALTER TABLE {} ADD COLUMN {} {}{}", table, migration.column, migration.type, clause);
    if (auto done = exec(connection, sql); !done) {
      log(text::fill("migration '{}' failed for table {} (continuing): {}", migration.id, table, done.error()));
    }
  }
}

// The stored CREATE statement of `table`; nothing when the table is absent
// or its text is NULL.
std::expected<std::optional<std::string>, std::string> stored_definition(const Connection& connection,
                                                                         const std::string& table) {
  auto stmt = connection.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return std::unexpected(stmt.error().detail);
  auto row = stmt->bind_text(1, table).step();
  if (!row) return std::unexpected(row.error().detail);
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

void apply(const Connection& connection, std::string_view schema_sql, const RebuildTableMigration& migration,
           const LogFn& log) {
  const auto failed = [&](const std::string& error) {
    log(text::fill("migration '{}' failed (continuing): {}", migration.id, error));
  };
  const auto definition = stored_definition(connection, migration.table);
  if (!definition) return failed(definition.error());
  if (!*definition || (*definition)->find(migration.detect_missing_text) != std::string::npos) return;

  const std::string stale = text::fill("{}_stale_migration", migration.table);
  std::string columns;
  for (const std::string& column : migration.copy_columns) {
    if (!columns.empty()) columns += ", ";
    columns += column;
  }
  auto transaction = foundation::sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return failed(transaction.error().detail);
  const std::string steps[] = {
      text::fill("DROP TABLE IF EXISTS {}", stale),
      text::fill("ALTER TABLE {} RENAME TO {}", migration.table, stale),
      std::string(schema_sql),
      text::fill("INSERT INTO {}({}) SELECT {} FROM {}", migration.table, columns, columns, stale),
      text::fill("DROP TABLE {}", stale),
      std::string(schema_sql),
  };
  for (const std::string& step : steps) {
    if (auto done = exec(connection, step); !done) return failed(done.error());  // the guard rolls back
  }
  // A COMMIT that fails (a busy reader lock, a full disk) is rolled back by
  // the guard, so the half-made rebuild is never committed by whatever
  // statement runs next and the write lock is free for the other processes.
  if (auto committed = transaction->commit(); !committed) failed(committed.error().detail);
}

}  // namespace

DatabaseResult<bool> column_exists(const Connection& connection, std::string_view table,
                                               std::string_view column) {
  const std::string sql = text::fill("PRAGMA table_info({})", table);
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  bool found = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return found;
    if (stmt->column_type(1) != foundation::sqlite::ColumnType::Null && stmt->column_text(1) == column) found = true;
  }
}

void run_migrations(const Connection& connection, std::string_view schema_sql, std::string_view manifest_json,
                    const LogFn& log) {
  const auto migrations = parse_manifest(manifest_json);
  if (!migrations) {
    log(text::fill("migrations manifest is invalid JSON, skipping all migrations: {}", migrations.error()));
    return;
  }
  for (const Migration& migration : *migrations) {
    std::visit(
        [&](const auto& m) {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, AddColumnMigration>) {
            apply(connection, m, log);
          } else {
            apply(connection, schema_sql, m, log);
          }
        },
        migration);
  }
}

}  // namespace quarn_install_state::migrations
