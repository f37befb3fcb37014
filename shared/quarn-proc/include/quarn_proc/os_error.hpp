#pragma once

#include <string>

namespace quarn_proc {

// An operating-system style error: the errno value it stands for (EINVAL for
// the refusals this component makes itself) and its text.
struct OsError {
  int code = 0;
  std::string message;
};

// "<strerror text> (os error N)", the way every system error reads.
std::string os_error_text(int code);
OsError os_error(int code);

}  // namespace quarn_proc
