#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// The whole row, nothing when there is none; the error is SQLite's or a
// column of the wrong type (a table without writer_kind fails to prepare).
DatabaseResult<std::optional<InstallLockRow>> read_install_row(const Connection& connection);

DatabaseResult<std::optional<SlotHolder>> slot_holder_row(const Connection& connection);

// What a new holder writes into the slot.
struct SlotClaim {
  std::string_view uid;
  std::string_view version;
  std::string_view modules_json;
  std::string_view phase;
  std::string_view writer_kind;
  std::int64_t pid = 0;
};

// Writes the row as the claim's (started and updated now), replacing any
// earlier holder's; the caller has judged that holder gone. An existing row
// keeps its started_at.
DatabaseResult<void> write_slot(const Connection& connection, const SlotClaim& claim, std::int64_t now_ms);
// The holder's heartbeat; false when the row is no longer this holder's.
DatabaseResult<bool> refresh_slot(const Connection& connection, std::string_view uid, std::int64_t pid,
                                              std::int64_t now_ms);
// Empties the slot when this holder still has it.
DatabaseResult<void> release_slot(const Connection& connection, std::string_view uid, std::int64_t pid);

}  // namespace quarn_install_state::installs_lock
