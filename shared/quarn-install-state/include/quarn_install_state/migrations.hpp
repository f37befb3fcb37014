#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "quarn_install_state/connection.hpp"

// The generic runner of the migrations manifest. Every program that shares
// install-state.db applies the same manifest by the same rules; each
// migration finds out by itself whether it is still needed, so running the
// manifest again changes nothing. A failing migration is logged and skipped.
namespace quarn_install_state::migrations {

using LogFn = std::function<void(std::string_view message)>;

void run_migrations(const Connection& connection, std::string_view schema_sql,
                    std::string_view manifest_json, const LogFn& log);

// True when "PRAGMA table_info(<table>)" lists a column named exactly so.
DatabaseResult<bool> column_exists(const Connection& connection, std::string_view table,
                                               std::string_view column);

}  // namespace quarn_install_state::migrations
