#pragma once

#include "quarn_base/sqlite.hpp"

namespace quarn_install_state {

// One SQLite connection to install-state.db, closed when the object goes
// away. A connection is used by one thread at a time; threads that work in
// parallel open their own.
using Connection = quarn_base::sqlite::Connection;

}  // namespace quarn_install_state
