#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quarn_install_state/connection.hpp"

// The single row of the installs table: whoever owns it may run an editor or
// module install. Every Vorna program reads it by these statements.
namespace quarn_install_state::installs_lock {

struct InstallLockRow {
  std::string uid;
  std::string version;
  std::string modules_json;
  std::string phase;
  std::int64_t pid = 0;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> writer_kind;
};

// What the acquisition needs to judge the holder.
struct SlotHolder {
  std::string version;
  std::int64_t pid = 0;
  std::int64_t updated_at = 0;
};

// The whole row, nothing when there is none; the error is SQLite's text or a
// column of the wrong type (a table without writer_kind fails to prepare).
std::expected<std::optional<InstallLockRow>, std::string> read_install_row(const Connection& connection);

std::expected<std::optional<SlotHolder>, std::string> slot_holder_row(const Connection& connection);

}  // namespace quarn_install_state::installs_lock
