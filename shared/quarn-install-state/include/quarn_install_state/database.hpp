#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_install_state/connection.hpp"

// install-state.db: the SQLite file through which every Vorna program that
// downloads or installs editors coordinates with the others (the download
// rows, the single install slot, file claims and the schema version). The
// file's place, pragmas, schema text and migrations are a format that other
// programs read and write, so they are reproduced exactly.
namespace quarn_install_state {

// The schema version this program understands and writes.
inline constexpr std::string_view kSchemaVersion = "1";

// The schema script, run on every read-write open (and inside a table
// rebuild). Every statement is CREATE ... IF NOT EXISTS.
std::string_view schema_sql();

// The embedded migrations manifest (migrations.json).
std::string_view migrations_manifest();

}  // namespace quarn_install_state

namespace quarn_installs {

struct InstallStateOpenError {
  std::string message;
  // True when the state folder could not be created for lack of permission,
  // or the file failed to open after tightening the folder was refused.
  bool permission_denied = false;
};

// The full read-write open of the file under the configuration directory:
// folder (0700) and file (0600), pragmas, schema, migrations and the schema
// version rule. Every call opens a new connection. A file that is damaged
// (not a database, or damaged pages) is set aside with a log line once no
// other program has it open, and a fresh one is made; at most once in ten
// minutes, after which the open fails with what the user can do.
std::expected<quarn_install_state::Connection, InstallStateOpenError> open_install_state();

// The light open used for file-claim work: same file, the three pragmas
// without foreign keys, the schema script; no migrations, no version, no
// mode changes. Nothing when any step fails.
std::optional<quarn_install_state::Connection> open_claims_store();

namespace install_state {

enum class ReadOnlyOpenError { NoConfigDir, Missing, Unreadable };

// The configuration directory, then install-state, then install-state.db;
// nothing when the configuration directory cannot be determined.
std::optional<std::filesystem::path> install_state_path();

// A read-only connection for observers: never creates the file, the folder or
// the schema, and runs no pragma.
std::expected<quarn_install_state::Connection, ReadOnlyOpenError> open_read_only();

// The warning text about a state folder left owned by root by an earlier
// elevated run.
std::string elevated_run_hint();

}  // namespace install_state
}  // namespace quarn_installs

namespace quarn_install_state {

// The opens on an explicit database path: the full read-write open (folder
// 0700, file 0600, pragmas, schema, migrations and the version rule), the light
// open of file-claim work (three pragmas without foreign keys and the schema
// script; no migrations, no version, no mode change; nothing when a step
// fails) and the read-only open of observers (never creates anything, runs no
// pragma).
std::expected<Connection, quarn_installs::InstallStateOpenError> open_install_state_at(
    const std::filesystem::path& path);
std::optional<Connection> open_claims_store_at(const std::filesystem::path& path);
std::expected<Connection, quarn_installs::install_state::ReadOnlyOpenError> open_read_only_at(
    const std::filesystem::path& path);
std::string elevated_run_hint_for(const std::optional<std::filesystem::path>& path);

}  // namespace quarn_install_state
