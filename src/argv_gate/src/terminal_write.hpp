#pragma once

#include <string_view>

namespace quarn_zeph::main {

// Writes all of `text` to `fd`; a failed write ends it silently. A reader
// that went away makes the write fail instead of ending the process, so the
// exit status stays what the caller decided, whatever became of the text.
void write_ignoring_errors(int fd, std::string_view text);

}  // namespace quarn_zeph::main
