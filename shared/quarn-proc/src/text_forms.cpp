#include "quarn_proc/text_forms.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdint>

#include "quarn_base/hex.hpp"
#include "quarn_base/utf8.hpp"

namespace quarn_proc {

std::string debug_quoted(std::string_view path) {
  std::string out = "\"";
  while (!path.empty()) {
    std::size_t bad = 0;
    const std::size_t good = quarn_base::valid_utf8_sequence(path, &bad);
    if (good == 0) {
      for (std::size_t i = 0; i < bad; ++i) {
        const auto byte = static_cast<std::uint8_t>(path[i]);
        out += "\\x";
        quarn_base::append_hex_upper(out, byte);
      }
      path.remove_prefix(bad);
      continue;
    }
    const char c = path[0];
    if (good == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
          if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7f) {
            const auto byte = static_cast<std::uint8_t>(c);
            out += "\\u{";
            if (byte >= 16) out += quarn_base::kHexDigitsLower[byte >> 4];
            out += quarn_base::kHexDigitsLower[byte & 15];
            out += "}";
          } else {
            out += c;
          }
      }
    } else {
      out.append(path.substr(0, good));
    }
    path.remove_prefix(good);
  }
  return out + "\"";
}

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(number);
    if (const char* name = ::sigabbrev_np(number)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(status);
}

}  // namespace quarn_proc
