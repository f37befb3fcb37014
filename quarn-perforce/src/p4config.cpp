#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_perforce/perforce/service.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_store/small_file.hpp"

namespace quarn_perforce::perforce::service {
namespace {

using foundation::trim_ascii_space;

bool is_binding_key(std::string_view key) {
  using foundation::ascii_iequals;
  return ascii_iequals(key, "P4PORT") || ascii_iequals(key, "P4USER") || ascii_iequals(key, "P4CLIENT");
}

std::string os_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

}  // namespace

std::expected<void, std::string> remove_p4config_binding(std::string_view project_path) {
  const auto file = std::filesystem::path(std::string(project_path)) / ".p4config";
  auto bytes = quarn_store::read_small_file(file);
  if (!bytes) {
    if (bytes.error().is_not_found()) return {};
    return std::unexpected(bytes.error().text());
  }
  if (foundation::invalid_utf8_offset(*bytes) != std::string::npos) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  std::vector<std::string_view> kept;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      if (!trim_ascii_space(line).empty()) kept.push_back(line);
    } else if (const auto key = trim_ascii_space(line.substr(0, equals)); key.empty() || !is_binding_key(key)) {
      kept.push_back(line);
    }
  }
  if (kept.empty()) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_text(errno));
    return {};
  }
  std::string out;
  for (auto line : kept) {
    out += line;
    out += '\n';
  }
  // Replaced whole, so that a failed write never leaves half a file.
  if (auto written = quarn_proc::write_file_atomically(file, out, false); !written) {
    return std::unexpected(written.error().message);
  }
  return {};
}

}  // namespace quarn_perforce::perforce::service
