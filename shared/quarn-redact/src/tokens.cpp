#include <algorithm>
#include <array>

#include "foundation/ascii.hpp"
#include "quarn_redact/pii.hpp"

namespace quarn_redact::pii {
namespace {

constexpr std::string_view kMarker = "[redacted]";

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == '=' || c == '_';
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t token_run_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_token_char(text[pos])) ++pos;
  return pos;
}

std::string redact_bearer(std::string_view text) {
  constexpr std::string_view bearer = "Bearer ";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t found; (found = text.find(bearer, search)) != std::string_view::npos;) {
    const std::size_t start = found + bearer.size();
    const std::size_t end = token_run_end(text, start);
    if (end == start) {
      search = start;
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out.append(kMarker);
    copied = search = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_named(std::string_view text, std::string_view name) {
  const std::string needle = std::string(name) + "=";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t found; (found = text.find(needle, search)) != std::string_view::npos;) {
    const std::size_t start = found + needle.size();
    search = start;
    if (found > 0 && is_identifier_char(text[found - 1])) continue;
    const std::size_t end = token_run_end(text, start);
    if (end == start) continue;
    out.append(text.substr(copied, start - copied));
    out.append(kMarker);
    copied = search = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_long_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_token_char(text[pos])) {
      out.push_back(text[pos++]);
      continue;
    }
    const std::size_t end = token_run_end(text, pos);
    if (end - pos >= 40) {
      out.append(kMarker);
    } else {
      out.append(text.substr(pos, end - pos));
    }
    pos = end;
  }
  return out;
}

}  // namespace

std::string redact_tokens(std::string_view text, bool json) {
  std::string result = redact_bearer(text);
  for (const std::string_view name : {"access_token", "refresh_token", "id_token", "client_secret", "token"}) {
    result = redact_named(result, name);
  }
  result = redact_long_runs(result);
  return redact_secret_values(result, json);
}

namespace {

constexpr std::array<std::string_view, 4> kSecretKeys = {"-accesstoken", "-androidkeystorepass",
                                                          "-androidkeyaliaspass", "-password"};

class SecretScan {
 public:
  SecretScan(std::string_view text, bool json) : text_(text), json_(json) {
    lower_ = foundation::ascii_lowercase(text);
  }

  bool has_any_key() const {
    for (const std::string_view key : kSecretKeys) {
      if (lower_.find(key) != std::string::npos) return true;
    }
    return false;
  }

  std::string run() {
    std::size_t p = 0;
    while (p < text_.size()) {
      if (!key_may_start(p)) {
        ++p;
        continue;
      }
      const std::size_t key_length = key_at(p);
      if (key_length == 0) {
        ++p;
        continue;
      }
      p = after_key(p + key_length);
    }
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  bool is_escape(std::size_t i, std::string_view letters) const {
    return json_ && at(i) == '\\' && i + 1 < text_.size() && letters.find(text_[i + 1]) != std::string_view::npos;
  }

  bool key_may_start(std::size_t p) const {
    if (p == 0 || !is_identifier_char(text_[p - 1])) return true;
    return json_ && p >= 2 && text_[p - 2] == '\\' &&
           (text_[p - 1] == 'n' || text_[p - 1] == 'r' || text_[p - 1] == 't');
  }

  // Length of the key that matches at p, or 0.
  std::size_t key_at(std::size_t p) const {
    for (const std::string_view key : kSecretKeys) {
      if (lower_.compare(p, key.size(), key) != 0) continue;
      const std::size_t end = p + key.size();
      if (end == text_.size() || (!is_identifier_char(text_[end]) && text_[end] != '-')) return key.size();
    }
    return 0;
  }

  void mask(std::size_t start, std::size_t end) {
    out_.append(text_.substr(copied_, start - copied_));
    out_.append("***");
    copied_ = end;
  }

  // Handles the text after a key ending at k; returns where the scan goes on.
  std::size_t after_key(std::size_t k) {
    if (k >= text_.size()) return k;
    bool raw_break = false;
    bool escaped_break = false;
    std::size_t v = k;
    while (v < text_.size()) {
      const char c = text_[v];
      if (c == '\t' || c == ' ' || c == '=') {
        ++v;
      } else if (c == '\n' || c == '\r') {
        raw_break = true;
        ++v;
      } else if (is_escape(v, "nrt")) {
        if (text_[v + 1] != 't') escaped_break = true;
        v += 2;
      } else {
        break;
      }
    }
    if (v == k) return json_ ? array_element(k) : k;
    if (key_at(v) != 0) return v;

    const std::size_t start = value_start(v);
    const std::size_t end = value_end(v, start, raw_break, escaped_break);
    const std::string_view value = text_.substr(start, end - start);
    if (value.empty() || value == "<redacted>") return v;
    mask(start, end);
    return end;
  }

  std::size_t value_start(std::size_t v) const {
    if (json_ && at(v) == '\\' && at(v + 1) == '"') return v + 2;
    if (at(v) == '"' || at(v) == '\'') return v + 1;
    return v;
  }

  std::size_t value_end(std::size_t v, std::size_t i, bool raw_break, bool escaped_break) const {
    const std::size_t n = text_.size();
    if (json_ && at(v) == '\\' && at(v + 1) == '"') {
      while (i < n) {
        const char c = text_[i];
        if (c == '\\') {
          if (text_.compare(i, 4, "\\\\\\\"") == 0) {
            i += 4;
            continue;
          }
          const char next = at(i + 1);
          if (next == '"' || next == 'n' || next == 'r') return i;
          i = std::min(i + 2, n);
          continue;
        }
        if (c == '"' || c == '\n' || c == '\r') return i;
        ++i;
      }
      return n;
    }
    if (at(v) == '"') {
      while (i < n) {
        const char c = text_[i];
        if (c == '\\') {
          i = std::min(i + 2, n);
          continue;
        }
        if (c == '"' || c == '\n' || c == '\r') return i;
        ++i;
      }
      return n;
    }
    if (at(v) == '\'') {
      while (i < n && text_[i] != '\'' && text_[i] != '\n' && text_[i] != '\r') ++i;
      return i;
    }
    if (raw_break) {
      while (i < n && text_[i] != '\n' && text_[i] != '\r') ++i;
      return i;
    }
    if (!json_) {
      while (i < n && text_[i] != '\t' && text_[i] != ' ' && text_[i] != '\n' && text_[i] != '\r') ++i;
      return i;
    }
    if (escaped_break) {
      while (i < n) {
        const char c = text_[i];
        if (c == '\n' || c == '\r' || c == '"') return i;
        if (c == '\\') {
          if (at(i + 1) == 'n' || at(i + 1) == 'r') return i;
          i = std::min(i + 2, n);
          continue;
        }
        ++i;
      }
      return n;
    }
    while (i < n) {
      const char c = text_[i];
      if (c == '\t' || c == ' ' || c == '\n' || c == '\r' || c == '"') return i;
      if (c == '\\') {
        const char next = at(i + 1);
        if (next == 'n' || next == 'r' || next == 't') return i;
        i = std::min(i + 2, n);
        continue;
      }
      ++i;
    }
    return n;
  }

  // The JSON array form: ["-password","value"] or ["-password", "value"].
  std::size_t array_element(std::size_t k) {
    std::size_t start;
    if (text_.compare(k, 3, "\",\"") == 0) {
      start = k + 3;
    } else if (text_.compare(k, 4, "\", \"") == 0) {
      start = k + 4;
    } else {
      return k;
    }
    if (key_at(start) != 0) return start;
    std::size_t end = start;
    while (end < text_.size() && text_[end] != '"') end = text_[end] == '\\' ? std::min(end + 2, text_.size()) : end + 1;
    if (end == start) return std::max(end, k + 1);
    mask(start, end);
    return std::max(end, k + 1);
  }

  std::string_view text_;
  bool json_;
  std::string lower_;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

std::string redact_secret_values(std::string_view text, bool json) {
  SecretScan scan(text, json);
  if (!scan.has_any_key()) return std::string(text);
  return scan.run();
}

}  // namespace quarn_redact::pii
