#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_install_state/connection.hpp"

// The finishing write of a download row: only the owner's own live row
// changes, so a row that another process swept meanwhile stays as it is.
namespace quarn_install_state::downloads {

struct Complete {
  std::int64_t bytes_done = 0;
};

struct Failed {
  std::string error_code;
  std::string error_msg;
};

using DownloadOutcome = std::variant<Complete, Failed>;

// True when a row changed; the error is SQLite's message.
std::expected<bool, std::string> finish_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                            const DownloadOutcome& outcome, std::int64_t now_ms);

}  // namespace quarn_install_state::downloads
