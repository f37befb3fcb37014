#include "quarn_install_state/installs_lock.hpp"

#include <sqlite3.h>

#include <initializer_list>

namespace quarn_install_state::installs_lock {
namespace {

// Runs a one-row SELECT; hands the ready row to `read`. The type checks make a
// text where a number belongs (or the reverse) an error instead of a silent 0.
template <class Row, class Read>
std::expected<std::optional<Row>, std::string> one_row(const Connection& connection, const char* sql, Read read) {
  sqlite3* db = connection.get();
  if (db == nullptr) return std::unexpected(std::string("no open connection"));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db)));
  const int rc = sqlite3_step(stmt);
  std::expected<std::optional<Row>, std::string> result = std::optional<Row>();
  if (rc == SQLITE_ROW) {
    auto row = read(stmt);
    if (row) {
      result = std::optional<Row>(std::move(*row));
    } else {
      result = std::unexpected(row.error());
    }
  } else if (rc != SQLITE_DONE) {
    result = std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  sqlite3_finalize(stmt);
  return result;
}

std::expected<void, std::string> expect_types(sqlite3_stmt* stmt, std::initializer_list<std::pair<int, int>> columns) {
  for (const auto& [index, type] : columns) {
    if (sqlite3_column_type(stmt, index) != type) {
      return std::unexpected("installs column " + std::string(sqlite3_column_name(stmt, index)) +
                             " holds a value of another type");
    }
  }
  return {};
}

std::string text_at(sqlite3_stmt* stmt, int index) {
  const auto* value = sqlite3_column_text(stmt, index);
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
}

}  // namespace

std::expected<std::optional<InstallLockRow>, std::string> read_install_row(const Connection& connection) {
  return one_row<InstallLockRow>(
      connection,
      "SELECT uid, version, modules_json, phase, pid, started_at, updated_at, writer_kind FROM installs WHERE rowid = 1",
      [](sqlite3_stmt* stmt) -> std::expected<InstallLockRow, std::string> {
        if (auto typed = expect_types(stmt, {{0, SQLITE_TEXT}, {1, SQLITE_TEXT}, {2, SQLITE_TEXT}, {3, SQLITE_TEXT},
                                             {4, SQLITE_INTEGER}, {5, SQLITE_INTEGER}, {6, SQLITE_INTEGER}});
            !typed) {
          return std::unexpected(typed.error());
        }
        const int kind_type = sqlite3_column_type(stmt, 7);
        if (kind_type != SQLITE_NULL && kind_type != SQLITE_TEXT) {
          return std::unexpected(std::string("installs column writer_kind holds a value of another type"));
        }
        InstallLockRow row{text_at(stmt, 0),
                           text_at(stmt, 1),
                           text_at(stmt, 2),
                           text_at(stmt, 3),
                           sqlite3_column_int64(stmt, 4),
                           sqlite3_column_int64(stmt, 5),
                           sqlite3_column_int64(stmt, 6),
                           std::nullopt};
        if (kind_type == SQLITE_TEXT) row.writer_kind = text_at(stmt, 7);
        return row;
      });
}

std::expected<std::optional<SlotHolder>, std::string> slot_holder_row(const Connection& connection) {
  return one_row<SlotHolder>(connection, "SELECT version, pid, updated_at FROM installs WHERE rowid = 1",
                             [](sqlite3_stmt* stmt) -> std::expected<SlotHolder, std::string> {
                               if (auto typed = expect_types(stmt, {{0, SQLITE_TEXT}, {1, SQLITE_INTEGER},
                                                                    {2, SQLITE_INTEGER}});
                                   !typed) {
                                 return std::unexpected(typed.error());
                               }
                               return SlotHolder{text_at(stmt, 0), sqlite3_column_int64(stmt, 1),
                                                 sqlite3_column_int64(stmt, 2)};
                             });
}

}  // namespace quarn_install_state::installs_lock
