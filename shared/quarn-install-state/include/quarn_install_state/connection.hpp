#pragma once

#include "foundation/sqlite.hpp"

namespace quarn_install_state {

// One SQLite connection to install-state.db, closed when the object goes
// away. A connection is used by one thread at a time; threads that work in
// parallel open their own.
using Connection = foundation::sqlite::Connection;

// The failure of a statement: its kind, SQLite's codes and SQLite's message
// (or the component's own, for a column of the wrong type).
using DatabaseError = foundation::sqlite::Error;
template <typename T>
using DatabaseResult = foundation::sqlite::Result<T>;

}  // namespace quarn_install_state
