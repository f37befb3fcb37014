#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_download_plan/naming.hpp"
#include "quarn_installs/file_names.hpp"
#include "text.hpp"

namespace quarn_installs {
namespace {

bool is_reserved_device_stem(std::string_view name) {
  auto stem = std::string(name.substr(0, name.find('.')));
  // Only good candidates come here, and they start with no white space.
  stem = foundation::ascii_uppercase(foundation::trim_unicode_space(stem));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.starts_with("COM") || stem.starts_with("LPT")) {
    const std::string_view rest = std::string_view(stem).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;  // superscript 1, 2, 3
  }
  return false;
}

bool is_good_candidate(std::string_view name) {
  if (!is_safe_file_name(name)) return false;
  if (foundation::trim_unicode_space(name) != name) return false;
  if (name.back() == '.') return false;
  if (name.find_first_of("<>\"*?|") != std::string_view::npos) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return !is_reserved_device_stem(name);
}

// An ordinary name with an extension: a "." that is not only at position 0.
bool has_ordinary_extension(std::string_view name) {
  const auto last = std::filesystem::path(std::string(name)).filename().string();
  const auto dot = last.rfind('.');
  return last != ".." && dot != std::string::npos && dot != 0;
}

// The artifact's name without its stored `file_name`.
std::string unstored_name(const DownloadArtifact& artifact, std::string_view seed) {
  if (artifact.module_id && artifact.module_id->size() > 9 && artifact.module_id->starts_with("language-")) {
    std::string name = artifact.module_id->substr(9) + ".po";
    if (is_safe_file_name(name)) return name;
  }
  return default_file_name(artifact.url, seed);
}

bool is_language_pack(const DownloadArtifact& artifact) {
  return artifact.module_id && artifact.module_id->size() > 9 && artifact.module_id->starts_with("language-");
}

std::optional<std::string> decode_extended_value(std::string_view value) {
  const auto first = value.find('\'');
  if (first == std::string_view::npos || !foundation::ascii_iequals(value.substr(0, first), "utf-8")) return std::nullopt;
  const auto second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto encoded = value.substr(second + 1);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = foundation::hex_digit_value(encoded[i + 1]);
    const int low = foundation::hex_digit_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!foundation::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !foundation::is_valid_utf8(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are written as 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::optional<std::string> name_from_url(std::string_view url) {
  url = url.substr(0, url.find('#'));
  url = url.substr(0, url.find('?'));
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url = url.substr(scheme + 3);
  const auto slash = url.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto last = path.rfind('/');
  const auto segment = last == std::string_view::npos ? path : path.substr(last + 1);
  if (!is_safe_file_name(segment)) return std::nullopt;
  return std::string(segment);
}

std::string default_file_name(std::string_view url, std::string_view seed) {
  if (auto name = name_from_url(url)) return *name;
  std::string name = "vorna-download-";
  for (const char c : seed) {
    if (foundation::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_') name += c;
  }
  return name;
}

std::string artifact_file_name(const DownloadArtifact& artifact, std::string_view seed) {
  if (artifact.file_name && is_safe_file_name(*artifact.file_name)) return *artifact.file_name;
  return unstored_name(artifact, seed);
}

std::pair<bool, std::uint32_t> numbered_variant_index(const DownloadArtifact& artifact, std::string_view seed) {
  if (!artifact.file_name) return {false, 0};
  std::string candidate = unstored_name(artifact, seed);
  for (std::uint32_t n = 1; n <= 10000; ++n) {
    candidate = quarn_download_plan::naming::numbered_name(candidate);
    if (foundation::ascii_iequals(candidate, *artifact.file_name)) return {true, n};
  }
  return {false, 10001};
}

bool needs_better_name(const DownloadArtifact& artifact, std::string_view seed) {
  if (artifact.file_name && !numbered_variant_index(artifact, seed).first)
    return !is_safe_file_name(*artifact.file_name) || !has_ordinary_extension(*artifact.file_name);
  if (is_language_pack(artifact) && is_safe_file_name(artifact.module_id->substr(9) + ".po")) return false;
  const auto from_url = name_from_url(artifact.url);
  return !from_url || !has_ordinary_extension(*from_url);
}

std::string choose_file_name(const DownloadArtifact& artifact, std::string_view seed, const ProbeInfo& probe) {
  std::string name = artifact_file_name(artifact, seed);
  if (!needs_better_name(artifact, seed)) return name;
  std::optional<std::string> winner;
  if (probe.disposition_name && is_good_candidate(*probe.disposition_name)) {
    winner = probe.disposition_name;
  } else if (probe.final_url) {
    if (auto from_url = name_from_url(*probe.final_url); from_url && is_good_candidate(*from_url)) winner = from_url;
  }
  if (!winner) return name;
  if (const auto [numbered, n] = numbered_variant_index(artifact, seed); numbered) {
    for (std::uint32_t i = 0; i < n; ++i) *winner = quarn_download_plan::naming::numbered_name(*winner);
  }
  return *winner;
}

std::optional<std::string> parse_content_disposition(std::string_view value) {
  std::optional<std::string> plain;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    const auto end_of_name = value.find_first_of(";=", pos);
    if (end_of_name == std::string_view::npos || value[end_of_name] == ';') {
      // A segment without "=" (the disposition type, or garbage).
      if (end_of_name == std::string_view::npos) break;
      pos = end_of_name + 1;
      continue;
    }
    std::string name = foundation::ascii_lowercase(value.substr(pos, end_of_name - pos));
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    std::size_t i = end_of_name + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string parameter;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        parameter += value[i++];
      }
      const auto next = value.find(';', i);
      pos = next == std::string_view::npos ? value.size() + 1 : next + 1;
    } else {
      const auto next = value.find(';', i);
      parameter = std::string(value.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      parameter.erase(parameter.find_last_not_of(" \t") + 1);
      pos = next == std::string_view::npos ? value.size() + 1 : next + 1;
    }
    if (name == "filename*") {
      if (auto decoded = decode_extended_value(parameter)) return decoded;
    } else if (name == "filename") {
      plain = std::move(parameter);
    }
  }
  return plain;
}

std::expected<std::filesystem::path, quarn_proc::OsError> move_to_free_name(const std::filesystem::path& source,
                                                                           const std::filesystem::path& wanted) {
  auto candidate = wanted;
  for (int replacements = 0;; ++replacements) {
    struct stat info {};
    const bool taken = ::lstat(candidate.c_str(), &info) == 0;
    if (!taken || replacements >= 10000) {
      // RENAME_NOREPLACE: a file that appeared at the candidate since the
      // check is never replaced; the file moves on to the next name instead.
      if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
      const int error = errno;
      if (error != EEXIST || replacements >= 10000) return std::unexpected(quarn_proc::os_error(error));
    }
    auto name = candidate.filename().string();
    if (name.empty()) name = "download";
    candidate.replace_filename(quarn_download_plan::naming::numbered_name(name));
  }
}

}  // namespace quarn_installs
