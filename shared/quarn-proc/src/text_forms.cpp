#include "quarn_proc/text_forms.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdint>

namespace quarn_proc {

// The length of a valid UTF-8 sequence at the start of `text`, or 0 with
// `*invalid_length` set to the length of the maximal invalid subpart.
std::size_t utf8_valid_sequence(std::string_view text, std::size_t* invalid_length) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    *invalid_length = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= text.size()) break;
    const std::uint8_t c = b(i);
    const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xbf;
    if (c < lo || c > hi) break;
  }
  if (i == need + 1) return need + 1;
  *invalid_length = i;
  return 0;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t good = utf8_valid_sequence(bytes, &bad);
    if (good > 0) {
      out.append(bytes.substr(0, good));
      bytes.remove_prefix(good);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(bad);
    }
  }
}

std::string debug_quoted(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out = "\"";
  while (!path.empty()) {
    std::size_t bad = 0;
    const std::size_t good = utf8_valid_sequence(path, &bad);
    if (good == 0) {
      for (std::size_t i = 0; i < bad; ++i) {
        const auto byte = static_cast<std::uint8_t>(path[i]);
        out += "\\x";
        out += kHexUpper[byte >> 4];
        out += kHexUpper[byte & 15];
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
            if (byte >= 16) out += kHex[byte >> 4];
            out += kHex[byte & 15];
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
