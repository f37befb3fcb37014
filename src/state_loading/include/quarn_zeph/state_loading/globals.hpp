#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace quarn_zeph::state_loading {

enum class ToastTone : std::uint8_t { Default = 0, Success = 1, Error = 2 };

struct ToastRecord {
  std::string message;
  ToastTone tone = ToastTone::Default;
  // A keyed toast replaces a visible toast with the same key.
  std::optional<std::string> key;
};

// The application-wide toast queue: the sequence number of the toast shown
// now, and the toasts waiting for it to go.
struct ToastQueue {
  std::optional<std::uint64_t> shown;
  std::deque<ToastRecord> waiting;
};

}  // namespace quarn_zeph::state_loading
