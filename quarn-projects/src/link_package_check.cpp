#include "quarn_projects/link_package_check.hpp"

#include <vector>

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"
#include "log_lines.hpp"
#include "quarn_package_manifest/lock_file.hpp"
#include "quarn_plugins/version.hpp"
#include "quarn_projects/project_manifest.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_manifest {
namespace {

namespace qpm = quarn_package_manifest;
namespace version = quarn_plugins::version;

constexpr std::string_view kLowestVersion = "0.0.0";

void log_line(const std::string& message) {
  if (detail::logging_on()) detail::write_log(detail::kManifestTarget, message);
}

bool is_wildcard(std::string_view text) { return text == "*" || text == "x" || text == "X"; }

// Every piece between separators, empty ones included.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The lowest version above the one given: x.y.(z + 1), or for a
// pre-release, the text with ".0" after it. None when the patch is no plain number.
std::optional<std::string> bump(const std::string& completed) {
  if (completed.find('-') != std::string::npos) return completed + ".0";
  const std::vector<std::string_view> parts = split_on(completed, ".");
  if (parts.size() != 3) return std::nullopt;
  const auto patch = version::parse_number(parts[2]);
  if (!patch) return std::nullopt;
  return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::to_string(*patch + 1);
}

// What a floor computation ends in: a floor, or "cannot tell", which lets
// the link through.
using Floor = std::optional<std::string>;

// The candidate floor of one comparator token: empty for an upper bound,
// none when the token cannot be told.
Floor comparator_candidate(std::string_view token) {
  if (is_wildcard(token)) return std::string(kLowestVersion);
  if (token.starts_with(">=")) return complete_partial_version(token.substr(2));
  if (token.starts_with('>')) {
    const Floor candidate = complete_partial_version(token.substr(1));
    return candidate ? bump(*candidate) : std::nullopt;
  }
  if (token.starts_with('<')) {
    const std::size_t skip = token.starts_with("<=") ? 2 : 1;
    if (!complete_partial_version(token.substr(skip))) return std::nullopt;
    return std::string();
  }
  if (token.starts_with('^') || token.starts_with('~') || token.starts_with('=')) {
    return complete_partial_version(token.substr(1));
  }
  return complete_partial_version(token);
}

// The floor of one "||" alternative; none when it cannot be told.
Floor alternative_floor(std::string_view alternative) {
  const std::string_view trimmed = foundation::trim_unicode_space(alternative);
  if (trimmed.empty()) return std::string(kLowestVersion);
  if (const std::size_t hyphen = trimmed.find(" - "); hyphen != std::string_view::npos) {
    if (!complete_partial_version(foundation::trim_unicode_space(trimmed.substr(hyphen + 3)))) return std::nullopt;
    return complete_partial_version(foundation::trim_unicode_space(trimmed.substr(0, hyphen)));
  }
  std::string floor(kLowestVersion);
  for (const std::string_view token : foundation::split_unicode_space(trimmed)) {
    const Floor candidate = comparator_candidate(token);
    if (!candidate) return std::nullopt;
    if (candidate->empty()) continue;
    const auto order = version::compare_strings(*candidate, floor);
    if (!order) return std::nullopt;
    if (*order > 0) floor = *candidate;
  }
  return floor;
}

LinkPackageCheck judge(const std::string& project_version, std::string_view requested) {
  if (pin_floor_satisfies(project_version, requested)) return AllowForward{};
  return Outdated{project_version};
}

}  // namespace

std::string core_version(std::string_view text) {
  std::string_view core = foundation::trim_unicode_space(text);
  if (core.starts_with('v')) core.remove_prefix(1);
  core = core.substr(0, core.find('+'));
  core = core.substr(0, core.find('-'));
  return std::string(core);
}

std::optional<std::string> complete_partial_version(std::string_view text) {
  std::string_view trimmed = foundation::trim_unicode_space(text);
  if (trimmed.starts_with('v')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  if (version::parse_lenient(trimmed)) return std::string(trimmed);
  const std::vector<std::string_view> parts = split_on(trimmed, ".");
  if (parts.size() > 3) return std::nullopt;
  std::string out;
  bool wildcard = false;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (is_wildcard(parts[index])) {
      // A wildcard zeroes the rest and must be the last part written.
      if (index + 1 != parts.size()) return std::nullopt;
      wildcard = true;
      break;
    }
    const std::string_view part = parts[index];
    if (part.empty()) return std::nullopt;
    for (const char c : part) {
      if (!foundation::is_ascii_digit(c)) return std::nullopt;
    }
    if (!out.empty()) out += '.';
    out += part;
  }
  std::size_t written = wildcard ? parts.size() - 1 : parts.size();
  for (; written < 3; ++written) out += out.empty() ? "0" : ".0";
  return out;
}

bool pin_floor_satisfies(std::string_view pin, std::string_view requested) {
  const std::string core = core_version(pin);
  if (const auto order = version::compare_strings(core, requested); order && version::parse_lenient(pin)) {
    return *order >= 0;
  }
  std::optional<std::string> lowest;
  for (const std::string_view alternative : split_on(pin, "||")) {
    const Floor floor = alternative_floor(alternative);
    if (!floor) return true;
    if (!lowest) {
      lowest = *floor;
      continue;
    }
    const auto order = version::compare_strings(*floor, *lowest);
    if (!order) return true;
    if (*order < 0) lowest = *floor;
  }
  if (!lowest) return true;
  const auto order = version::compare_strings(core_version(*lowest), requested);
  return order && *order >= 0;
}

LinkPackageCheck check_link_package_version(const std::filesystem::path& project, std::string_view name,
                                            std::string_view requested) {
  const auto document = read_manifest(manifest_path(project));
  if (!document) {
    warn_manifest_unreadable(document.error(), name);
    return AllowForward{};
  }
  if (const quarn_store::Json* deps = qpm::dependencies(*document)) {
    if (const quarn_store::Json* pin = quarn_store::find_member(*deps, name)) {
      if (!pin->is_string()) {
        log_line("deeplink: the " + std::string(name) + " manifest pin is not a string; allowing forward");
        return AllowForward{};
      }
      return judge(qpm::version_from_spec(pin->get_ref<const std::string&>(), name), requested);
    }
  }
  const auto locked = qpm::read_lock_versions(project, name);
  if (!locked) {
    log_line("deeplink: no resolvable packages-lock.json version for the " + std::string(name) + " transitive check");
    return Unresolved{};
  }
  return judge(*locked, requested);
}

}  // namespace quarn_projects::project_manifest
