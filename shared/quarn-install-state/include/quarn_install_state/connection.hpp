#pragma once

#include "quarn_base/sqlite.hpp"

namespace quarn_install_state {

// One SQLite connection to install-state.db, closed when the object goes
// away. A connection is used by one thread at a time; threads that work in
// parallel open their own.
using Connection = quarn_base::sqlite::Connection;

// The failure of a statement: its kind, SQLite's codes and SQLite's message
// (or the component's own, for a column of the wrong type).
using DatabaseError = quarn_base::sqlite::Error;
template <typename T>
using DatabaseResult = quarn_base::sqlite::Result<T>;

}  // namespace quarn_install_state
