#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_installs {

// One prepared statement, finalized when it goes away. Errors are SQLite's
// message text.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, std::string_view value) {
    if (stmt_ != nullptr) sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& optional_text(int index, const std::optional<std::string>& value) {
    if (stmt_ != nullptr && !value) sqlite3_bind_null(stmt_, index);
    return value ? text(index, *value) : *this;
  }
  Statement& integer(int index, std::int64_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }

  // True while a row is ready; false at the end.
  std::expected<bool, std::string> step() {
    if (stmt_ == nullptr) return std::unexpected(error_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  std::expected<void, std::string> run() {
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    return {};
  }

  std::string column_text(int index) const {
    const auto* value = sqlite3_column_text(stmt_, index);
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
  }
  std::optional<std::int64_t> column_optional_integer(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, index);
  }
  std::int64_t column_integer(int index) const { return sqlite3_column_int64(stmt_, index); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};

}  // namespace quarn_installs
