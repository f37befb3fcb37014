#pragma once

// Secrets never outlive their use in memory: every buffer that held one is
// overwritten with zeros, over its whole capacity, before it is released.

#include <string.h>

#include <string>
#include <vector>

namespace quarn_keyring {

inline void wipe(std::string& text) {
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

inline void wipe(std::vector<char>& bytes) {
  explicit_bzero(bytes.data(), bytes.capacity());
  bytes.clear();
}

// Wipes the string it guards when the scope ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace quarn_keyring
