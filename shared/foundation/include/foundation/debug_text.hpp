#pragma once

#include <string>
#include <string_view>

namespace foundation {

// The quoted form log lines and error texts give a text or a path: double
// quotes around it; a quote, backslash, tab, CR, LF or NUL escaped with a
// backslash (\t, \r, \n, \0), other control characters as \u{hex}, and each
// byte of an invalid UTF-8 sequence as \xHH.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace foundation
