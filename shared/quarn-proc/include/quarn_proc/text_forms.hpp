#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a child ended, as log lines and failure messages about child processes
// give it.
namespace quarn_proc {

// How a child ended: "exit status: N", "signal: N (SIGNAME)" (with
// " (core dumped)" when it dumped core), else "wait status: N".
[[nodiscard]] std::string wait_status_text(int status);

}  // namespace quarn_proc
