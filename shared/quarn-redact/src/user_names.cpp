#include <string>
#include <string_view>

#include "foundation/ascii.hpp"
#include "quarn_redact/pii.hpp"

namespace quarn_redact::pii {

namespace {

constexpr std::string_view kUser = "<user>";

bool is_separator(char c) { return c == '/' || c == '\\'; }
using foundation::is_ascii_space;

// After the run of separators that ends at `at`: the folder word, not at
// the end of the text, and its separators. The name's start, or npos.
std::size_t name_after_folder_word(std::string_view text, std::size_t at) {
  for (std::string_view word : {std::string_view("users"), std::string_view("home")}) {
    if (!foundation::ascii_istarts_with(text.substr(at), word)) continue;
    std::size_t after = at + word.size();
    if (after >= text.size() || !is_separator(text[after])) continue;
    while (after < text.size() && is_separator(text[after])) ++after;
    return after;
  }
  return std::string_view::npos;
}

// A profile folder's user name. The drive form starts at a drive letter or a
// run of backslashes and lets spaces into the name; the separator form starts
// at any run of separators and ends the name at white space.
std::string profile_folders(std::string_view text, bool drive_form) {
  auto ends_name = [drive_form](char c) {
    switch (c) {
      case '"': case '\'': case ')': case ',': case '/': case ':': case ';': case '\\': case ']': return true;
      default: return !drive_form && is_ascii_space(c);
    }
  };
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (p < text.size()) {
    // The end of the run of separators that starts here, or npos.
    std::size_t run = std::string_view::npos;
    if (drive_form) {
      if (foundation::is_ascii_alpha(text[p]) && p + 2 < text.size() && text[p + 1] == ':' && is_separator(text[p + 2])) {
        run = p + 2;
        while (run < text.size() && is_separator(text[run])) ++run;
      } else if (text[p] == '\\') {
        run = p;
        while (run < text.size() && text[run] == '\\') ++run;
      }
    } else if (is_separator(text[p])) {
      run = p;
      while (run < text.size() && is_separator(text[run])) ++run;
    }
    if (run != std::string_view::npos) {
      std::size_t name = name_after_folder_word(text, run);
      if (name != std::string_view::npos) {
        std::size_t end = name;
        while (end < text.size() && !ends_name(text[end])) ++end;
        if (end > name) {
          out.append(text.substr(p, name - p));
          out.append(kUser);
          p = end;
          continue;
        }
      }
    }
    out += text[p];
    ++p;
  }
  return out;
}

std::string broker_identifiers(std::string_view text) {
  constexpr std::string_view prefix = "Vorna-auth-broker";
  auto stops = [](char c) { return is_ascii_space(c) || c == '"' || c == ')' || c == ',' || c == ';' || c == ']'; };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at)) {
    std::size_t after = at + prefix.size();
    std::size_t name = std::string_view::npos;
    if (text.substr(after).starts_with("-slot-")) {
      std::size_t digits = after + 6;
      std::size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end > digits && end < text.size() && text[end] == '-') name = end + 1;
    }
    if (name == std::string_view::npos && after < text.size() && text[after] == '-') name = after + 1;
    if (name == std::string_view::npos) {
      at = after;
      continue;
    }
    std::size_t end = name;
    while (end < text.size()) {
      char c = text[end];
      // One space joins two words of a name; a space before a stop, a
      // hyphen or the end of the text ends it.
      if (c == ' ' && end + 1 < text.size() && !stops(text[end + 1]) && text[end + 1] != '-') {
        ++end;
        continue;
      }
      if (stops(c)) break;
      ++end;
    }
    if (end == name) {
      at = after;
      continue;
    }
    out.append(text.substr(copied, name - copied));
    out.append(kUser);
    copied = end;
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

enum class Sweep { DoubleQuoted, SingleQuoted, Bare };

std::string environment_user(std::string_view text, Sweep sweep) {
  constexpr std::string_view word = "EnvironmentUser";
  const char quote = sweep == Sweep::SingleQuoted ? '\'' : '"';
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at)) {
    std::size_t i = at + word.size();
    at = i;  // where the search resumes when a required character is missing
    if (sweep != Sweep::Bare && i < text.size() && text[i] == quote) ++i;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
    ++i;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::size_t value = i;
    std::size_t end = i;
    if (sweep == Sweep::Bare) {
      while (end < text.size() && !is_ascii_space(text[end]) && text[end] != '"' && text[end] != '\'' &&
             text[end] != ',' && text[end] != '}')
        ++end;
    } else {
      if (i >= text.size() || text[i] != quote) continue;
      value = end = i + 1;
      while (end < text.size() && text[end] != quote) ++end;
    }
    if (end == value) continue;
    out.append(text.substr(copied, value - copied));
    out.append(kUser);
    copied = end;
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redact_user_names(std::string_view text) {
  std::string out = profile_folders(text, true);
  out = profile_folders(out, false);
  out = broker_identifiers(out);
  for (Sweep sweep : {Sweep::DoubleQuoted, Sweep::SingleQuoted, Sweep::Bare}) out = environment_user(out, sweep);
  return out;
}

}  // namespace quarn_redact::pii
