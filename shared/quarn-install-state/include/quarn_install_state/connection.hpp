#pragma once

#include <expected>
#include <string>
#include <string_view>

struct sqlite3;

namespace quarn_install_state {

// One SQLite connection to install-state.db, closed when the object goes
// away. A connection is used by one thread at a time; threads that work in
// parallel open their own.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs a batch of statements; the error is SQLite's message text.
  std::expected<void, std::string> exec(std::string_view sql) const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quarn_install_state
