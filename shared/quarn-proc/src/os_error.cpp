#include "quarn_proc/os_error.hpp"

#include <cstring>

namespace quarn_proc {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

OsError os_error(int code) { return OsError{code, os_error_text(code)}; }

}  // namespace quarn_proc
