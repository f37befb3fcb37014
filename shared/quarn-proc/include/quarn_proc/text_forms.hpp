#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text forms that log lines and failure messages about child processes
// share.
namespace quarn_proc {

// The length of a valid UTF-8 sequence at the start of `text`, or 0 with
// `*invalid_length` set to the length of the maximal invalid subpart.
std::size_t utf8_valid_sequence(std::string_view text, std::size_t* invalid_length);

// Appends the bytes as UTF-8 text, each maximal invalid subpart becoming one
// U+FFFD. Grows `out` only when its capacity runs short.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// A text in double quotes with quotes, backslashes and control characters
// escaped and invalid UTF-8 bytes written as \xHH.
std::string debug_quoted(std::string_view text);

// How a child ended: "exit status: N", "signal: N (SIGNAME)" (with
// " (core dumped)" when it dumped core), else "wait status: N".
std::string wait_status_text(int status);

}  // namespace quarn_proc
