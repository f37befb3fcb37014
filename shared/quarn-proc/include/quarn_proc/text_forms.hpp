#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text forms that log lines and failure messages about child processes
// share.
namespace quarn_proc {

// A text in double quotes with quotes, backslashes and control characters
// escaped and invalid UTF-8 bytes written as \xHH.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// How a child ended: "exit status: N", "signal: N (SIGNAME)" (with
// " (core dumped)" when it dumped core), else "wait status: N".
[[nodiscard]] std::string wait_status_text(int status);

}  // namespace quarn_proc
